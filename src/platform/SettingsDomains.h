#pragma once
// Other applications' settings, read by domain name (an application's bundle identifier),
// never written. Values are text, Booleans, numbers, bytes, dates, lists or maps, as the
// application stored them.

#include <QString>
#include <QVariantMap>

#include <optional>

namespace kd {

class SettingsDomains {
public:
    virtual ~SettingsDomains() = default;

    // Every setting of the domain as it stands now; an empty map for a domain that holds
    // nothing; nothing when the domain cannot be opened.
    virtual std::optional<QVariantMap> read(const QString &domain) const = 0;

    // The text stored under `key`; nothing when it is absent or not text.
    static std::optional<QString> stringValue(const QVariantMap &domain, const QString &key) {
        const auto it = domain.find(key);
        if (it == domain.end() || it->typeId() != QMetaType::QString) return std::nullopt;
        return it->toString();
    }
};

}  // namespace kd
