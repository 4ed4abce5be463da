// The service's message on the window socket, with the phone's frame inside it, read as
// the bridge reads it. Whatever reads must write again and read back the same.
#include "windows/WindowProtocol.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto message = kd::WindowProtocol::decode<kd::BridgeOutboundMessage>(bytes);
    if (!message) return 0;
    const auto written = kd::WindowProtocol::encode(*message);
    if (!written) return 0;  // a value JSON cannot hold is refused on the way out
    const auto again = kd::WindowProtocol::decode<kd::BridgeOutboundMessage>(*written);
    if (!again || !(*again == *message)) std::abort();
    return 0;
}
