#pragma once
// Starting the application of a desktop entry, with files, as its Exec line says: GIO
// expands the field codes and runs the program directly (a shell only where the entry
// itself asks for one).

#include <QString>
#include <QStringList>

namespace kd {

// False when the entry cannot be read or its program cannot be started.
bool launchDesktopEntry(const QString &entryPath, const QStringList &files);

}  // namespace kd
