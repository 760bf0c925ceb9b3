/*
 * Makes identifiers for outgoing messages from 16 bytes of the kernel's random source, written as
 * hex digits and, for a message id, joined to the sender's domain.
 */
#include "compose/ids.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"
#include "compose/text.hpp"

namespace kavrin_core::compose {

std::string random_uuid_hex() {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on until all 16 are there.
        const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Without a random source every identifier would collide: a broken invariant.
            std::fputs("the system's random source failed\n", stderr);
            std::abort();
        }
        got += static_cast<std::size_t>(n);
    }
    // The high half of byte 6 holds the version, 4, and the top two bits of byte 8 the variant,
    // 10.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char c : b) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

std::string new_message_id(std::string_view email) {
    std::string_view domain;
    if (const std::size_t at = email.rfind('@'); at != std::string_view::npos) domain = text::trim(email.substr(at + 1));
    std::string id = random_uuid_hex();
    id.push_back('@');
    id.append(domain.empty() ? kDefaultDomain : domain);
    return id;
}

}  // namespace kavrin_core::compose
