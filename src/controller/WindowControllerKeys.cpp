// Shortcut keys pressed for the phone, with the full safety sequence around bringing the
// window forward, and the Command-V that pastes a dropped file or a typed batch.
#include "controller/WindowController.h"

#include "platform/Desktop.h"

#include <map>

namespace kd {

namespace {

constexpr quint16 kKeyV = 9;

}  // namespace

std::optional<quint16> WindowController::virtualKeyCode(const QString &name) {
    static const std::map<QString, quint16> codes{
        {QStringLiteral("escape"), 53}, {QStringLiteral("esc"), 53},      {QStringLiteral("tab"), 48},
        {QStringLiteral("return"), 36}, {QStringLiteral("enter"), 36},    {QStringLiteral("delete"), 51},
        {QStringLiteral("backspace"), 51}, {QStringLiteral("forwarddelete"), 117}, {QStringLiteral("space"), 49},
        {QStringLiteral("left"), 123},  {QStringLiteral("right"), 124},   {QStringLiteral("down"), 125},
        {QStringLiteral("up"), 126},    {QStringLiteral("a"), 0},         {QStringLiteral("c"), 8},
        {QStringLiteral("v"), 9},       {QStringLiteral("x"), 7},         {QStringLiteral("z"), 6},
        {QStringLiteral("["), 33},      {QStringLiteral("]"), 30},
    };
    const auto it = codes.find(name.toLower());
    if (it == codes.end()) return std::nullopt;
    return it->second;
}

quint64 WindowController::eventFlags(const std::vector<QString> &modifiers) {
    static const std::map<QString, quint64> flags{
        {QStringLiteral("cmd"), eventflags::command},  {QStringLiteral("command"), eventflags::command},
        {QStringLiteral("shift"), eventflags::shift},  {QStringLiteral("alt"), eventflags::option},
        {QStringLiteral("option"), eventflags::option}, {QStringLiteral("ctrl"), eventflags::control},
        {QStringLiteral("control"), eventflags::control},
    };
    quint64 out = 0;
    for (const QString &m : modifiers)
        if (const auto it = flags.find(m.toLower()); it != flags.end()) out |= it->second;
    return out;
}

QCoro::Task<WindowInputResult> WindowController::performShortcutKeyAsync(qint32 pid, quint32 windowId, QString key,
                                                                         std::vector<QString> modifiers,
                                                                         std::stop_token stop) {
    const auto code = virtualKeyCode(key);
    if (!code) co_return WindowInputResult::failure("cgevent_key", "unknown_key");
    if (stop.stop_requested()) co_return WindowInputResult::cancelled();
    if (isFocusedElementSecureOrForbidden(pid, false)) co_return WindowInputResult::forbiddenField();
    auto coveredOrDialog = [&] {
        return hasBlockedWindowOverlappingWindow(inputWindowFrame(pid, windowId), windowId) ||
               hasSystemAuthOrElevatedBlockedModal();
    };
    if (coveredOrDialog()) co_return WindowInputResult::blockedOverlap();

    const auto earlier = stateMachine.activeWindowId;
    co_await ensureWindowActiveForInput(pid, windowId, stop);

    if (auto changed = changedWhileActivating(earlier, windowId, stop)) co_return *changed;
    if (!enforceActiveWindowPrivacy()) co_return WindowInputResult::failure("blocked_window", "blocked_window");
    if (coveredOrDialog()) co_return WindowInputResult::blockedOverlap();
    // Now the focus must also be the target's: a key pressed elsewhere goes elsewhere.
    if (isFocusedElementSecureOrForbidden(pid, true)) co_return WindowInputResult::forbiddenField();

    const quint64 flags = eventFlags(modifiers);
    // Whatever the activation answered, the key goes only to a process in front.
    if (!isPidFrontmost(pid)) co_return WindowInputResult::failure("window_not_frontmost", "focus_failed");

    const auto failed = WindowInputResult::failure("cgevent_key", "event_create_failed");
    if (syntheticShortcutKeyPoster)
        co_return syntheticShortcutKeyPoster(pid, *code, flags, true, syntheticEventTag)
            ? WindowInputResult{true, QStringLiteral("cgevent_key"), std::nullopt}
            : failed;
    stateMachine.heldKeyCodes.insert(*code);
    const bool posted = desk().syntheticEvents().post(
        {SyntheticEvent::key(true, *code, flags), SyntheticEvent::key(false, *code, flags)}, EventTarget::hidTap());
    stateMachine.heldKeyCodes.erase(*code);
    co_return posted ? WindowInputResult{true, QStringLiteral("cgevent_key"), std::nullopt} : failed;
}

bool WindowController::postCommandV(qint32 pid, bool allowPidFallback) {
    EventTarget target = EventTarget::hidTap();
    if (!isPidFrontmost(pid)) {
        if (!allowPidFallback) return false;
        target = EventTarget::process(pid);
    }
    stateMachine.heldKeyCodes.insert(kKeyV);
    const bool posted = desk().syntheticEvents().post(
        {SyntheticEvent::key(true, kKeyV, eventflags::command), SyntheticEvent::key(false, kKeyV, eventflags::command)},
        target);
    stateMachine.heldKeyCodes.erase(kKeyV);
    return posted;
}

bool WindowController::sendSyntheticCommandV(qint32 pid) {
    if (!isSystemWideFocusSafeForPid(pid, true) || hasSystemAuthOrElevatedBlockedModal()) return false;
    if (syntheticPastePoster) return syntheticPastePoster(pid, syntheticEventTag);
    return postCommandV(pid, true);
}

bool WindowController::postSyntheticTypingCommandV(qint32 pid, bool allowPidFallback) {
    if (!isSystemWideFocusSafeForPid(pid, true) || hasSystemAuthOrElevatedBlockedModal()) return false;
    if (syntheticTypingCommandVPoster) return syntheticTypingCommandVPoster(pid, syntheticEventTag);
    return postCommandV(pid, allowPidFallback);
}

}  // namespace kd
