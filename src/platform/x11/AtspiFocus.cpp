#include "platform/x11/AtspiFocus.h"

namespace kd::x11 {

AtspiFocus::AtspiFocus(AtspiBus &bus, QObject *parent) : QObject(parent) {
    connect(&bus, &AtspiBus::stateChanged, this, &AtspiFocus::stateChanged);
    connect(&bus, &AtspiBus::windowActivated, this, &AtspiFocus::windowActivated);
    connect(&bus, &AtspiBus::applicationGone, this, &AtspiFocus::applicationGone);
    connect(&bus, &AtspiBus::registryChanged, this, &AtspiFocus::reset);
}

std::optional<AtspiRef> AtspiFocus::focusedIn(const QString &bus) const {
    const auto it = focusedIn_.find(bus);
    if (it == focusedIn_.end()) return std::nullopt;
    return AtspiRef{bus, it->second};
}

std::optional<AtspiRef> AtspiFocus::activeWindowIn(const QString &bus) const {
    const auto it = activeIn_.find(bus);
    if (it == activeIn_.end()) return std::nullopt;
    return AtspiRef{bus, it->second};
}

void AtspiFocus::noteFocused(const AtspiRef &object) {
    focused_ = object;
    focusedIn_[object.bus] = object.path;
}

void AtspiFocus::forget(const AtspiRef &object) {
    if (focused_ == object) focused_.reset();
    if (const auto it = focusedIn_.find(object.bus); it != focusedIn_.end() && it->second == object.path)
        focusedIn_.erase(it);
    if (active_ == object) active_.reset();
    if (const auto it = activeIn_.find(object.bus); it != activeIn_.end() && it->second == object.path)
        activeIn_.erase(it);
}

void AtspiFocus::stateChanged(const AtspiRef &object, const QString &state, bool on) {
    if (state != QLatin1String("focused")) return;
    // Applications tell their losses late: another one's gain may come first.
    if (on) noteFocused(object);
    else forget(object);
}

void AtspiFocus::windowActivated(const AtspiRef &window, bool active) {
    if (active) {
        active_ = window;
        activeIn_[window.bus] = window.path;
        return;
    }
    if (active_ == window) active_.reset();
    if (const auto it = activeIn_.find(window.bus); it != activeIn_.end() && it->second == window.path)
        activeIn_.erase(it);
}

void AtspiFocus::applicationGone(const QString &bus) {
    if (focused_ && focused_->bus == bus) focused_.reset();
    if (active_ && active_->bus == bus) active_.reset();
    focusedIn_.erase(bus);
    activeIn_.erase(bus);
}

void AtspiFocus::reset() {
    focused_.reset();
    active_.reset();
    focusedIn_.clear();
    activeIn_.clear();
}

}  // namespace kd::x11
