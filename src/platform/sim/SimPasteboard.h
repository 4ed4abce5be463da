#pragma once
// The simulated general pasteboard: ordered items of typed data with a change count, and
// writes by other applications.

#include "platform/Pasteboard.h"

#include <functional>
#include <set>
#include <utility>

namespace kd::sim {

class SimPasteboard final : public Pasteboard {
public:
    explicit SimPasteboard(QString name = QStringLiteral("Apple CFPasteboard general")) : name_(std::move(name)) {}

    QString name() const override { return name_; }
    qint64 changeCount() const override { return changeCount_; }
    std::vector<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(qsizetype item, const QString &type) const override;
    qint64 clear() override;
    bool write(const std::vector<PasteboardItem> &items) override;

    // Another application replaces the contents (clear, then write), as a copy does.
    void otherAppWrites(const QString &appName, const std::vector<PasteboardItem> &items);
    // The plain text of the first item that has some; empty otherwise.
    QString plainText() const;

    // Reads of this type fail from now on (or work again).
    void setUnreadable(const QString &type, bool unreadable);
    void setChangeCount(qint64 n) { changeCount_ = n; }
    // Who replaced the contents, in order: "hub" for writes through the facet.
    const std::vector<QString> &writers() const { return writers_; }

    // Told after every clear and every write.
    std::function<void()> onChange;

private:
    QString name_;
    qint64 changeCount_ = 0;
    std::vector<std::vector<std::pair<QString, QByteArray>>> items_;
    std::set<QString> unreadable_;
    std::vector<QString> writers_;
};

}  // namespace kd::sim
