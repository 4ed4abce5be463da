#pragma once
// Removing a folder and all it holds, however deep, without ever leaving it. Every step is
// relative to an open descriptor (close-on-exec) of the folder above (TreeWalk); no link
// is followed, a link inside is removed as a link; a folder is emptied only when the one
// opened is the one examined, so one swapped for a link meanwhile is never entered.
// Another user's folders are left as they are; a folder of ours that a tool closed to us
// is opened up to 0700 first.

#include <QByteArray>
#include <QString>

#include <functional>

namespace kd::files {

// Called for each folder once it was examined and before it is changed or opened: the
// moment something could be swapped in. For tests.
using RemovalProbe = std::function<void(int parent, const QByteArray &name)>;

// Removes the entry `name` of the open folder `parent`, whatever it is.
void removeTreeAt(int parent, const QByteArray &name, const RemovalProbe &probe = {});

// Removes `path`. Its parent is reached through the path; nothing below it is.
void removeTree(const QString &path, const RemovalProbe &probe = {});

}  // namespace kd::files
