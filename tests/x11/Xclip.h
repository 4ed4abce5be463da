#pragma once
// Another client of the clipboard, through xclip on $DISPLAY: what it reads there, and
// owning the clipboard with data of its own. Both keep this process's event loop running,
// so that the hub serves what it owns meanwhile.

#include "testkit/TempHome.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

namespace kd::test {

// What another client reads of `target` on the clipboard; nothing when the read failed.
std::optional<QByteArray> xclipRead(const QString &target);
// Another client owning the clipboard with `data` as `target` until someone takes it;
// null when it did not come to own it.
std::unique_ptr<QProcess> xclipOwn(const TempHome &home, const QString &target, const QByteArray &data);
// A small PNG picture.
QByteArray pngBytes();

}  // namespace kd::test
