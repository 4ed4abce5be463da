// The service's state snapshot, read as the client reads the reply to GET /desk/state:
// the envelope with the snapshot as its result, and the snapshot alone. A snapshot that
// reads must write again and read back the same.
#include "client/DeskAPI.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        (void)kd::json::parse<kd::DeskAPI::Answer<kd::DeskState>>(bytes);
    } catch (const kd::DecodeError &) {
    }
    kd::DeskState state;
    try {
        state = kd::json::parse<kd::DeskState>(bytes);
    } catch (const kd::DecodeError &) {
        return 0;
    }
    QByteArray written;
    try {
        written = kd::json::serialize(state);
    } catch (const kd::EncodeError &) {
        return 0;
    }
    try {
        if (!(kd::json::parse<kd::DeskState>(written) == state)) std::abort();
    } catch (const kd::DecodeError &) {
        std::abort();
    }
    return 0;
}
