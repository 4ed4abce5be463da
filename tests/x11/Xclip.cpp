#include "x11/Xclip.h"

#include "base/WaitFor.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

namespace kd::test {

namespace {
QString u(const char *s) { return QString::fromUtf8(s); }
}  // namespace

std::optional<QByteArray> xclipRead(const QString &target) {
    QProcess p;
    // Without -quiet xclip forks and holds the test's output open.
    p.start(u("xclip"), {u("-quiet"), u("-o"), u("-selection"), u("clipboard"), u("-t"), target});
    if (!p.waitForStarted(5000)) return std::nullopt;
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(10))) {
        p.kill();
        p.waitForFinished(2000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    return p.readAllStandardOutput();
}

std::unique_ptr<QProcess> xclipOwn(const TempHome &home, const QString &target, const QByteArray &data) {
    const QString file = home.path(u("clip.bin"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return nullptr;
    f.close();
    auto p = std::make_unique<QProcess>();
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(u("xclip"), {u("-quiet"), u("-selection"), u("clipboard"), u("-t"), target, u("-i"), file});
    if (!p->waitForStarted(5000)) return nullptr;
    // It owns the clipboard once others can read it.
    if (!waitUntil([&] { return xclipRead(target) == data; }, std::chrono::seconds(10))) return nullptr;
    return p;
}

QByteArray pngBytes() {
    QImage image(64, 40, QImage::Format_ARGB32);
    image.fill(QColor(20, 120, 200));
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
}

std::vector<UsersClipboard> usersClipboards() {
    return {{"text", u("UTF8_STRING"), u("剪貼簿裡的字").toUtf8()},
            {"an image", u("image/png"), pngBytes()},
            {"a file list", u("text/uri-list"), "file:///tmp/one.txt\r\nfile:///tmp/%E4%BA%8C.png\r\n"},
            {"nothing", QString(), QByteArray()}};
}

}  // namespace kd::test
