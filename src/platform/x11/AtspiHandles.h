#pragma once
// The handles the AT-SPI side hands out: each names one object (its application's bus name
// and its object path), one application (by process id) or the whole system. The same
// object always gets the same handle, and a handle is never reused: once its application
// has left the bus, or the table had to forget it, reads on it fail.

#include "platform/Accessibility.h"
#include "platform/x11/AtspiBus.h"

#include <QHash>

#include <optional>
#include <unordered_map>

namespace kd::x11 {

class AtspiHandles {
public:
    // Objects remembered at most; beyond it, the half least recently used are forgotten.
    static constexpr size_t kMaxObjects = 1 << 16;

    enum class Kind { systemWide, application, object };
    struct Entry {
        Kind kind = Kind::object;
        qint32 pid = 0;   // application
        AtspiRef ref;     // object
        // What never changes while the object lives, asked once.
        std::optional<bool> topLevel;
        quint64 used = 0;
    };

    AtspiHandles();

    AXElement systemWide() const { return {kSystemWide}; }
    AXElement application(qint32 pid);
    AXElement object(const AtspiRef &ref);
    // Nothing for a handle this table never gave out or has forgotten.
    Entry *find(AXElement element);

    // Forgets the objects of an application that left the bus, or of every one.
    void forgetBus(const QString &bus);
    void forgetAll();

    size_t objectCount() const { return byId_.size() - apps_.size() - 1; }

private:
    static constexpr quint64 kSystemWide = 1;
    struct RefHash {
        size_t operator()(const AtspiRef &r) const { return qHash(r.bus) ^ (qHash(r.path) * 31); }
    };
    void trim();

    quint64 next_ = kSystemWide + 1;
    quint64 clock_ = 0;
    std::unordered_map<quint64, Entry> byId_;
    std::unordered_map<AtspiRef, quint64, RefHash> byRef_;
    std::unordered_map<qint32, quint64> apps_;
};

}  // namespace kd::x11
