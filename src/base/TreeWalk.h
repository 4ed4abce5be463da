#pragma once
// A depth-first walk over a folder tree of any depth, without recursion and with at most
// two folder descriptors open at a time (close-on-exec). No link is ever followed: an
// entry is looked at with AT_SYMLINK_NOFOLLOW, a folder is entered only when the folder
// opened is the one examined, and the way back up goes through ".." only when that is
// the folder the walk came from; anything else swapped in meanwhile ends the walk there.

#include <QByteArray>

#include <functional>
#include <sys/stat.h>

namespace kd::files {

// What is done at each entry. Plain function values: a walk may run with no descriptor to
// spare, where a sanitizer cannot check a virtual call.
struct TreeWalkVisitor {
    // Anything but a folder: a file, a link, a socket...
    std::function<void(int parent, const QByteArray &name, const struct stat &seen)> file;
    // A folder, before it is opened; false leaves it unopened (and `leave` is not called).
    std::function<bool(int parent, const QByteArray &name, const struct stat &seen)> enter;
    // A folder that was entered, once all in it was visited (or it could not be opened).
    std::function<void(int parent, const QByteArray &name)> leave;
    // True ends the walk where it is, with nothing more visited or left; may be empty.
    std::function<bool()> done;
};

// Walks the entry `name` of the open folder `parent`, which stays open and is not closed.
void walkTreeAt(int parent, const QByteArray &name, const TreeWalkVisitor &visitor);

}  // namespace kd::files
