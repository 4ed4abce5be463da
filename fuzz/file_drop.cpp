// A file sent by the phone, as the receiver takes it: one phone frame per line (fileBegin,
// fileChunk, fileEnd, fileCancel), each handed on as the controller hands it on. Whatever
// the frames say, a name given out is a clean one, what is accepted is what strict Base64
// decodes, a finished file holds exactly the accepted bytes inside the staging folder, and
// nothing is left anywhere once the receiver is reset.
#include "base/TreeRemoval.h"
#include "windows/WindowDropNames.h"
#include "windows/WindowFileReceiver.h"
#include "windows/WindowProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// One private temporary folder for the whole run, removed at its end (kept alive past the
// statics, which go before the exit handler runs).
const QString &tempRoot() {
    static const QString *root = [] {
        QByteArray templ = QDir::tempPath().toUtf8() + "/kd-fuzz-file-drop-XXXXXX";
        check(::mkdtemp(templ.data()) != nullptr);
        auto *path = new QString(QFile::decodeName(templ));
        std::atexit([] { kd::files::removeTree(tempRoot()); });
        return path;
    }();
    return *root;
}

// What a cleaned name must never hold, whatever the phone sent.
void checkCleanName(const QString &name) {
    check(!name.isEmpty());
    check(!name.startsWith(QLatin1Char('.')));
    for (const QChar c : name) check(c != u'/' && c != u'\\' && c != u':' && c.unicode() >= 0x20 && c.unicode() != 0x7f);
    check(name.toUtf8().size() <= 180);
    check(name != QStringLiteral(".") && name != QStringLiteral(".."));
}

struct Expected {
    QString transferId;
    quint32 windowId = 0;
    QString name;
    qint64 totalBytes = 0;
    QByteArray bytes;  // what the accepted chunks decode to
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    kd::WindowFileReceiver receiver(tempRoot());
    std::optional<Expected> active;
    for (const QByteArray &line : input.split('\n')) {
        const auto frame = kd::WindowProtocol::decode<kd::WindowClientFrame>(line);
        if (!frame) continue;
        const QString transferId = frame->transferId.value_or(QString());
        const quint32 windowId = frame->windowId.value_or(1);
        if (frame->fileName) checkCleanName(kd::WindowDropNames::sanitizeFileName(*frame->fileName));

        if (frame->type == QStringLiteral("fileBegin")) {
            if (!frame->fileName || !frame->totalBytes || !frame->totalChunks) continue;
            const auto begun = receiver.begin(transferId, windowId, *frame->fileName, frame->mime, *frame->totalBytes,
                                              *frame->totalChunks);
            if (!begun) continue;
            check(!active);  // one transfer at a time
            checkCleanName(begun.value());
            check(begun.value() == kd::WindowDropNames::sanitizeFileName(*frame->fileName));
            check(!kd::WindowDropNames::isExecutableOrDangerousExtension(*frame->fileName));
            check(kd::WindowFileReceiver::isValidTransferId(transferId));
            active = Expected{transferId, windowId, begun.value(), *frame->totalBytes, {}};
        } else if (frame->type == QStringLiteral("fileChunk")) {
            if (!frame->chunkIndex || !frame->data) {
                receiver.cancelActive(transferId);
                if (active && (transferId.isEmpty() || transferId == active->transferId)) active.reset();
                continue;
            }
            const auto progress = receiver.appendChunk(transferId, windowId, *frame->chunkIndex, *frame->data);
            if (!progress) {
                if (progress.error().code != QStringLiteral("no_active_transfer")) active.reset();
                continue;
            }
            check(active && active->transferId == transferId);
            // Accepted only when standard Base64 reads it, and as that reads it.
            for (const QChar c : *frame->data) check(c.unicode() < 0x80);
            const auto decoded = QByteArray::fromBase64Encoding(
                frame->data->toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
            check(bool(decoded));
            active->bytes += *decoded;
            check(progress.value().receivedBytes == active->bytes.size());
            check(progress.value().receivedBytes <= progress.value().totalBytes);
            check(progress.value().receivedChunks <= progress.value().totalChunks);
        } else if (frame->type == QStringLiteral("fileEnd")) {
            // Only the transfer and window that began it end it; an end naming the transfer
            // from another window leaves it running.
            std::optional<Expected> ending;
            if (active && active->transferId == transferId && active->windowId == windowId)
                ending = std::exchange(active, std::nullopt);
            const auto finished = receiver.finish(transferId, windowId);
            if (!finished) continue;
            check(ending.has_value());
            const kd::WindowCompletedTransfer &file = finished.value();
            check(file.transferId == ending->transferId && file.windowId == ending->windowId);
            check(file.fileURL.startsWith(receiver.stagingDir() + QLatin1Char('/')));
            check(file.sanitizedName == ending->name && QFileInfo(file.fileURL).fileName() == ending->name);
            check(file.totalBytes == ending->totalBytes);
            QFile written(file.fileURL);
            check(written.open(QIODevice::ReadOnly));
            check(written.readAll() == ending->bytes);
        } else if (frame->type == QStringLiteral("fileCancel")) {
            const auto cancelled = receiver.cancelActive(frame->transferId);
            if (cancelled) {
                check(active && *cancelled == active->transferId);
                active.reset();
            }
        }
    }
    receiver.reset();
    // Nothing of the staging folder is left, and nothing was made beside it.
    check(QDir(tempRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    return 0;
}
