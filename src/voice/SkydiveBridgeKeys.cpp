// The keys the hand-off posts: Skydive's launcher shortcut, the prompt as typed text,
// Return, and the emergency Escapes. All come from the HID-state source and carry the
// hub's synthetic-event tag, so that the takeover monitor does not take them for the user.

#include "voice/SkydiveBridge.h"

#include "platform/SyntheticEvents.h"

#include <algorithm>

namespace kd {

namespace {

constexpr qsizetype unicodeChunkUnits = 20;

std::vector<SyntheticEvent> press(quint16 code, quint64 flags, const QString &text = {}) {
    auto down = SyntheticEvent::key(true, code, flags, EventSourceState::hidSystem);
    auto up = SyntheticEvent::key(false, code, flags, EventSourceState::hidSystem);
    down.unicodeString = text;
    up.unicodeString = text;
    return {down, up};
}

}  // namespace

quint64 SkydiveBridge::eventFlags(qint64 carbonModifiers) {
    quint64 flags = 0;
    if (carbonModifiers & 256) flags |= eventflags::command;
    if (carbonModifiers & 512) flags |= eventflags::shift;
    if (carbonModifiers & 2048) flags |= eventflags::option;
    if (carbonModifiers & 4096) flags |= eventflags::control;
    return flags;
}

bool SkydiveBridge::postShortcut(SyntheticEvents &events, const SkydiveLauncherShortcut &shortcut) {
    if (shortcut.carbonKeyCode < 0 || shortcut.carbonKeyCode > 0xFFFF) return false;
    return events.post(press(quint16(shortcut.carbonKeyCode), eventFlags(shortcut.carbonModifiers)),
                       EventTarget::hidTap());
}

void SkydiveBridge::postUnicodeString(SyntheticEvents &events, const QString &text, qint32 pid) {
    for (qsizetype at = 0; at < text.size();) {
        qsizetype units = std::min(unicodeChunkUnits, text.size() - at);
        // Half a surrogate pair would reach the application as a broken character.
        if (units == unicodeChunkUnits && text.at(at + units - 1).isHighSurrogate()) --units;
        // A chunk whose events cannot be made is left out; the rest still goes.
        events.post(press(0, 0, text.mid(at, units)), EventTarget::process(pid));
        at += units;
    }
}

void SkydiveBridge::postKey(SyntheticEvents &events, quint16 virtualKey, quint64 flags, qint32 pid) {
    events.post(press(virtualKey, flags), EventTarget::process(pid));
}

void SkydiveBridge::postEmergencyEscapeTwice(SyntheticEvents &events) {
    for (int i = 0; i < 2; ++i) events.post(press(escapeKey, 0), EventTarget::hidTap());
}

}  // namespace kd
