#pragma once
// Which application a client window belongs to: its desktop entry, found from the
// window's _GTK_APPLICATION_ID, its WM_CLASS against the entries' StartupWMClass, or its
// process's executable against the entries' Exec, in that order. The hub's own windows
// are the hub's, whatever they say.

#include "platform/linux/DesktopEntries.h"
#include "platform/x11/X11ManagedWindows.h"

#include <QString>

#include <optional>

namespace kd::x11 {

struct X11AppIdentity {
    std::optional<DesktopEntry> entry;  // absent when none matches
    std::optional<QString> bundleId;    // the entry's id
    QString name;                       // the entry's Name, else WM_CLASS's class

    bool operator==(const X11AppIdentity &) const = default;
};

class X11AppResolver {
public:
    // The hub's identity on this side.
    static inline const QString ownBundleId = QStringLiteral("net.kelpdrum.hub");
    static inline const QString ownName = QStringLiteral("KelpDrum Hub");

    // Once per look at the windows: reads the desktop entries again when they changed.
    void refresh() { entries_.refreshIfChanged(); }
    X11AppIdentity resolve(const ManagedWindow &window);

    // The file name of a live process's executable; empty when it cannot be read.
    static QString executableOf(qint32 pid);

private:
    DesktopEntries entries_;
};

}  // namespace kd::x11
