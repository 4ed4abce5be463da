// The service's other replies and its control file, read as the client reads them. The
// first byte chooses the record; the rest is the reply.
#include "client/DeskAPI.h"
#include "client/Replies.h"

#include <cstdint>
#include <vector>

namespace {

template <class T>
void read(const QByteArray &bytes) {
    try {
        (void)kd::json::parse<T>(bytes);
    } catch (const kd::DecodeError &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 6) {
    case 0: read<kd::DeskAPI::Answer<kd::Look>>(bytes); break;
    case 1: read<kd::DeskAPI::Answer<kd::TryResult>>(bytes); break;
    case 2: read<kd::DeskAPI::Answer<std::vector<kd::LinearTeam>>>(bytes); break;
    case 3: read<kd::DeskAPI::Answer<kd::PairCode>>(bytes); break;
    case 4: read<kd::DeskAPI::Answer<kd::DeskAPI::Nothing>>(bytes); break;
    default: read<kd::DeskAPI::Control>(bytes); break;
    }
    return 0;
}
