// The ManageSieve reader over arbitrary server bytes, fed in pieces whose sizes come from the input;
// then the capability and listing readers over what it produced.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sieve/client/commands.hpp"
#include "sieve/client/connect.hpp"
#include "sieve/client/reader.hpp"

using namespace kavrin_core::sieve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    SieveInput in;
    SieveResponseReader reader;
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        if (!in.append(piece).ok()) return 0;
        for (;;) {
            auto r = reader.next(in);
            if (!r.ok()) return 0;
            if (!*r) break;
            (void)parse_sieve_capabilities((*r)->lines);
            for (const auto& line : (*r)->lines) (void)sieve_script_entry(line);
        }
    }
    return 0;
}
