// Framer and parser over arbitrary server bytes, fed in pieces whose sizes come from the input.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imap/conn/reader.hpp"

using namespace kavrin_core::imap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the chunk size, so splits inside lines and literals get explored, and
    // whether literals are moved out of the buffer as they arrive.
    const std::size_t chunk = 1 + data[0] % 32;
    const std::size_t sink_min = (data[0] / 32) % 4 == 0 ? 0 : 1 + data[0] / 128;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    ReadBuffer buf(16);
    ResponseFramer framer(1 << 20, sink_min);
    while (!rest.empty()) {
        std::string_view piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        buf.append(piece);
        while (true) {
            auto r = read_imap_response(buf, framer, "fuzz.test");
            if (!r.ok()) return 0;
            if (!*r) break;
        }
    }
    // The whole input as one framed response, too.
    (void)parse_response(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
