// The SMTP reply reader over arbitrary server bytes, fed in pieces whose sizes come from the input;
// each reply also goes through the EHLO reading, the SIZE search and the AUTH steps.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "smtp/auth.hpp"
#include "smtp/ehlo.hpp"
#include "smtp/reply.hpp"

using namespace kavrin_core::smtp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    // Small caps now and then, so the limits are reached often.
    ReplyLimits limits;
    if (data[0] & 0x80) limits = ReplyLimits{64, 512};
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    ReplyReader reader(limits);
    AuthExchange login(Mechanism::Login, "user@example.org", "secret");
    while (!rest.empty()) {
        const std::string_view piece = rest.substr(0, chunk);
        rest.remove_prefix(piece.size());
        reader.feed(piece);
        while (true) {
            auto got = reader.next();
            if (!got.ok()) return 0;
            if (!*got) break;
            const Reply& r = **got;
            (void)r.text();
            (void)parse_ehlo(r);
            (void)size_from_ehlo(r);
            (void)login.on_reply(r);
        }
    }
    (void)reader.buffered();
    return 0;
}
