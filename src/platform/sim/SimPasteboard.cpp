#include "platform/sim/SimPasteboard.h"

namespace kd::sim {

std::vector<QStringList> SimPasteboard::itemTypes() const {
    std::vector<QStringList> out;
    for (const auto &item : items_) {
        QStringList types;
        for (const auto &[t, d] : item) types << t;
        out.push_back(types);
    }
    return out;
}

std::optional<QByteArray> SimPasteboard::data(qsizetype item, const QString &type) const {
    if (item < 0 || item >= qsizetype(items_.size()) || unreadable_.count(type)) return std::nullopt;
    for (const auto &[t, d] : items_[size_t(item)])
        if (t == type) return d;
    return std::nullopt;
}

qint64 SimPasteboard::clear() {
    items_.clear();
    ++changeCount_;
    if (onChange) onChange();
    return changeCount_;
}

bool SimPasteboard::write(const std::vector<PasteboardItem> &items) {
    for (const auto &item : items) {
        std::vector<std::pair<QString, QByteArray>> entry(item.begin(), item.end());
        items_.push_back(std::move(entry));
    }
    writers_.push_back(QStringLiteral("hub"));
    if (onChange) onChange();
    return true;
}

void SimPasteboard::otherAppWrites(const QString &appName, const std::vector<PasteboardItem> &items) {
    clear();
    for (const auto &item : items) items_.emplace_back(item.begin(), item.end());
    writers_.push_back(appName);
    if (onChange) onChange();
}

QString SimPasteboard::plainText() const {
    for (const auto &item : items_)
        for (const auto &[t, d] : item)
            if (t == QLatin1String(pasteboardtype::plainText)) return QString::fromUtf8(d);
    return {};
}

void SimPasteboard::setUnreadable(const QString &type, bool unreadable) {
    if (unreadable)
        unreadable_.insert(type);
    else
        unreadable_.erase(type);
}

}  // namespace kd::sim
