/*
 * Gives the input tests their shared tools: it launches the fixture's form, learns what the
 * widgets hold from the events the form logs, and builds lists of synthetic events without sending
 * them. InputRig::open() has to succeed before x() or events() is used, since both go through the
 * desktop it sets; form() needs only the session.
 */
#include "x11/InputRig.h"

#include "base/WaitFor.h"

#include <QJsonArray>

namespace kd::test {

namespace {
QString u(const char *s) { return QString::fromUtf8(s); }
}  // namespace

void settle(std::chrono::milliseconds d) { waitUntil([] { return false; }, d); }

QRect FormWindow::rect(const QString &widget) {
    if (!app_->command(u("widgets"))) return {};
    const auto all = app_->events(u("widgets"));
    if (all.isEmpty()) return {};
    // A widget the window does not name gives an empty array here, which the size check turns into
    // a null rectangle.
    const QJsonArray r = all.last().value(u("rects")).toObject().value(widget).toArray();
    if (r.size() != 4) return {};
    return QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
}

QString FormWindow::text(const QString &widget) {
    // Stays empty when the widget has logged nothing, so waiting for an empty text succeeds at
    // once in that case.
    QString last;
    for (const QJsonObject &o : app_->events(u("text")))
        if (o.value(u("widget")).toString() == widget) last = o.value(u("text")).toString();
    return last;
}

QString FormWindow::contents(const QString &widget) {
    if (!app_->command(u("contents ") + widget)) return {};
    const auto all = app_->events(u("contents"));
    return all.isEmpty() ? QString() : all.last().value(u("text")).toString();
}

bool FormWindow::waitForText(const QString &widget, const QString &text, std::chrono::milliseconds within) {
    return waitUntil([&] { return this->text(widget) == text; }, within);
}

QStringList formArgs(const QString &title) {
    return {u("--mode"), u("widgets"), u("--size"), u("420x640"), u("--at"), u("40,40"), u("--title"), title};
}

std::vector<SyntheticEvent> click(QPointF at, qint64 clickState) {
    return {SyntheticEvent::mouse(SyntheticEventType::leftMouseDown, at, clickState),
            SyntheticEvent::mouse(SyntheticEventType::leftMouseUp, at, clickState)};
}

std::vector<SyntheticEvent> rightClick(QPointF at) {
    return {SyntheticEvent::mouse(SyntheticEventType::rightMouseDown, at),
            SyntheticEvent::mouse(SyntheticEventType::rightMouseUp, at)};
}

std::vector<SyntheticEvent> keyStroke(quint16 code, quint64 flags) {
    return {SyntheticEvent::key(true, code, flags), SyntheticEvent::key(false, code, flags)};
}

std::vector<SyntheticEvent> typed(const QString &text) {
    auto events = keyStroke(0);
    // The press and the release both carry the whole text: typing "ab" gives two events, not four.
    for (auto &e : events) e.unicodeString = text;
    return events;
}

std::vector<quint32> keyboardMapping(x11::X11Connection &x) {
    const auto map = x11::X11KeyboardMap::read(x);
    if (!map) return {};
    std::vector<quint32> all;
    // The counter is an int because the highest keycode can be 255, where a quint8 would wrap to 0
    // and the loop would not end.
    for (int k = map->minKeycode(); k <= map->maxKeycode(); ++k) {
        const auto syms = map->keysyms(quint8(k));
        all.insert(all.end(), syms.begin(), syms.end());
    }
    return all;
}

bool InputRig::open() {
    if (!session.ok()) return false;
    desktop = x11::X11Desktop::open(none.workspace(), session.display());
    return desktop != nullptr;
}

std::unique_ptr<FormWindow> InputRig::form(const QString &title) {
    auto w = std::make_unique<FormWindow>(session.launch(formArgs(title)));
    if (!w->ok()) return nullptr;
    return w;
}

}  // namespace kd::test
