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
#include <vector>

namespace kd::test {

// What another client reads of `target` on the clipboard; nothing when the read failed.
std::optional<QByteArray> xclipRead(const QString &target);
// Another client owning the clipboard with `data` as `target` until someone takes it;
// null when it did not come to own it.
std::unique_ptr<QProcess> xclipOwn(const TempHome &home, const QString &target, const QByteArray &data);
// A small PNG picture.
QByteArray pngBytes();

// What a user may have on the clipboard when the hub types by paste, which must be there
// again afterwards.
struct UsersClipboard {
    const char *name;
    QString target;  // empty: nothing on the clipboard
    QByteArray data;
};
// Text, a picture, a file list and nothing at all.
std::vector<UsersClipboard> usersClipboards();

}  // namespace kd::test
