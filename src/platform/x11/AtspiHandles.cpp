#include "platform/x11/AtspiHandles.h"

#include <algorithm>
#include <vector>

namespace kd::x11 {

AtspiHandles::AtspiHandles() { byId_[kSystemWide] = Entry{Kind::systemWide, 0, {}, std::nullopt, 0}; }

AXElement AtspiHandles::application(qint32 pid) {
    if (const auto it = apps_.find(pid); it != apps_.end()) return {it->second};
    const quint64 id = next_++;
    byId_[id] = Entry{Kind::application, pid, {}, std::nullopt, ++clock_};
    apps_[pid] = id;
    return {id};
}

AXElement AtspiHandles::object(const AtspiRef &ref) {
    if (ref.isNull()) return {};
    if (const auto it = byRef_.find(ref); it != byRef_.end()) {
        byId_[it->second].used = ++clock_;
        return {it->second};
    }
    if (byRef_.size() >= kMaxObjects) trim();
    const quint64 id = next_++;
    byId_[id] = Entry{Kind::object, 0, ref, std::nullopt, ++clock_};
    byRef_[ref] = id;
    return {id};
}

AtspiHandles::Entry *AtspiHandles::find(AXElement element) {
    const auto it = byId_.find(element.id);
    if (it == byId_.end()) return nullptr;
    it->second.used = ++clock_;
    return &it->second;
}

void AtspiHandles::forgetBus(const QString &bus) {
    for (auto it = byRef_.begin(); it != byRef_.end();) {
        if (it->first.bus == bus) {
            byId_.erase(it->second);
            it = byRef_.erase(it);
        } else {
            ++it;
        }
    }
}

void AtspiHandles::forgetAll() {
    for (const auto &[ref, id] : byRef_) byId_.erase(id);
    byRef_.clear();
}

void AtspiHandles::trim() {
    // Callers hold a few hundred handles at a time (one walk); the oldest half are long done.
    std::vector<quint64> stamps;
    stamps.reserve(byRef_.size());
    for (const auto &[ref, id] : byRef_) stamps.push_back(byId_[id].used);
    auto middle = stamps.begin() + std::ptrdiff_t(stamps.size() / 2);
    std::nth_element(stamps.begin(), middle, stamps.end());
    const quint64 cut = *middle;
    for (auto it = byRef_.begin(); it != byRef_.end();) {
        if (byId_[it->second].used < cut) {
            byId_.erase(it->second);
            it = byRef_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kd::x11
