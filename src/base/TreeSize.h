#pragma once
// How much room a folder tree takes: the blocks given to every file, folder and link in
// it, however deep (TreeWalk: no link followed, nothing outside it counted), each file
// once however many names it has there, and every entry at least 512 bytes, since even an
// empty one takes room in the folder that lists it.

#include <QString>

#include <limits>

namespace kd::files {

// 0 when nothing is at `path`. The walk stops once more than `stopAbove` was counted, so
// that a tree made to be slow to walk costs no more than the answer needs.
qint64 treeBytes(const QString &path, qint64 stopAbove = std::numeric_limits<qint64>::max());

}  // namespace kd::files
