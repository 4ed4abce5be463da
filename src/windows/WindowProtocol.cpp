#include "windows/WindowProtocol.h"

#include <cstring>

namespace kd {

namespace {

// True when the writer copies every character of `text` as it is: printable ASCII, but no
// quote and no backslash. One pass without branches, which the compiler vectorises.
bool writtenAsIs(QStringView text) {
    const char16_t *c = text.utf16();
    unsigned escaped = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        escaped |= unsigned(c[i] < 0x20) | unsigned(c[i] > 0x7e) | unsigned(c[i] == u'"') | unsigned(c[i] == u'\\');
    return escaped == 0;
}

// The envelope written with an empty `data`, and where the Base64 goes: just before the
// closing quote of that empty value.
struct WithoutData {
    QByteArray text;
    qsizetype slot = 0;
};

enum class Split { done, general, unwritable };

// Splits a frame envelope whose data can be copied as it is; `general` when the general
// writer must write it whole (no data, data that needs escaping, or the key not found
// exactly once), `unwritable` when nothing can be written.
Split split(const BridgeServerEnvelope &envelope, WithoutData &out) {
    const std::optional<QString> &data = envelope.frame.data;
    if (!data || data->isEmpty() || !writtenAsIs(*data)) return Split::general;
    BridgeServerEnvelope rest = envelope;
    rest.frame.data = QString();
    std::optional<QByteArray> written = WindowProtocol::encode<BridgeServerEnvelope>(rest);
    if (!written) return Split::unwritable;
    // A quote inside a value is always escaped, so only the key itself can match.
    static const QByteArray emptyData = QByteArrayLiteral("\"data\":\"\"");
    const qsizetype at = written->indexOf(emptyData);
    if (at < 0 || written->indexOf(emptyData, at + 1) >= 0) return Split::general;
    out.text = std::move(*written);
    out.slot = at + emptyData.size() - 1;
    return Split::done;
}

}  // namespace

std::optional<QByteArray> WindowProtocol::encode(const BridgeServerEnvelope &envelope) {
    WithoutData rest;
    switch (split(envelope, rest)) {
    case Split::general:
        return encode<BridgeServerEnvelope>(envelope);
    case Split::unwritable:
        return std::nullopt;
    case Split::done:
        break;
    }
    const QString &data = *envelope.frame.data;
    QByteArray out(rest.text.size() + data.size(), Qt::Uninitialized);
    char *p = out.data();
    std::memcpy(p, rest.text.constData(), size_t(rest.slot));
    p += rest.slot;
    const char16_t *in = reinterpret_cast<const char16_t *>(data.constData());
    for (qsizetype i = 0; i < data.size(); ++i) p[i] = char(in[i]);  // ASCII, checked above
    p += data.size();
    std::memcpy(p, rest.text.constData() + rest.slot, size_t(rest.text.size() - rest.slot));
    return out;
}

std::optional<QString> WindowProtocol::encodeText(const BridgeServerEnvelope &envelope) {
    WithoutData rest;
    switch (split(envelope, rest)) {
    case Split::general:
        if (const auto bytes = encode<BridgeServerEnvelope>(envelope)) return QString::fromUtf8(*bytes);
        return std::nullopt;
    case Split::unwritable:
        return std::nullopt;
    case Split::done:
        break;
    }
    const QString &data = *envelope.frame.data;
    // The parts around the data are short; a session id among them may be any text.
    const QString head = QString::fromUtf8(rest.text.constData(), rest.slot);
    const QString tail = QString::fromUtf8(rest.text.constData() + rest.slot, rest.text.size() - rest.slot);
    QString out;
    out.reserve(head.size() + data.size() + tail.size());
    out.append(head).append(data).append(tail);
    return out;
}

}  // namespace kd
