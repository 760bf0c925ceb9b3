/*
 * Works out the client's side of an AUTH exchange as strings, without line endings and without
 * I/O. The EHLO extensions decide the mechanism, first_line opens the exchange, and on_reply then
 * takes each server reply until it gives an empty optional for success or an error. The challenge
 * count carries over between replies, so one object serves one AUTH attempt.
 */
#include "smtp/auth.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"

namespace kavrin_core::smtp {

namespace {

// Strict base64: the standard alphabet, padding only at the end, length a multiple of four.
std::optional<std::string> decode_strict(std::string_view s) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (s.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i + k];
            // Padding is accepted only in the third or fourth place of the last group: "A==="
            // fails at its second character, and "AA=A" fails because a letter follows a pad.
            if (c == '=' && i + 4 == s.size() && k >= 2) {
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0) return std::nullopt;
            v[k] = value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, and each pad drops one byte from the end: "dXM=" gives
        // 29, 23, 12 and 0, hence "us".
        const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace

std::optional<Mechanism> choose_mechanism(const Extensions& ext) {
    if (ext.auth_plain) return Mechanism::Plain;
    if (ext.auth_login) return Mechanism::Login;
    return std::nullopt;
}

std::string plain_initial_response(std::string_view user, std::string_view password) {
    std::string raw;
    raw.reserve(user.size() + password.size() + 2);
    raw.push_back('\0');
    raw.append(user);
    raw.push_back('\0');
    raw.append(password);
    return base64_encode(raw);
}

std::string AuthExchange::first_line() const {
    if (mechanism_ == Mechanism::Plain) return "AUTH PLAIN " + plain_initial_response(user_, password_);
    return "AUTH LOGIN";
}

ClientResult<std::optional<std::string>> AuthExchange::on_reply(const Reply& reply) {
    if (reply.klass() == 4) return ClientError{ClientErrorKind::Transient, reply.code, reply.text()};
    if (reply.klass() == 5) return ClientError{ClientErrorKind::Permanent, reply.code, reply.text()};
    if (reply.klass() == 2) {
        // Success before any challenge means LOGIN never sent the user or the password, so it is
        // not taken as a login.
        if (mechanism_ == Mechanism::Login && challenges_ == 0) return client_error("This mechanism does expect a challenge");
        return std::optional<std::string>{};
    }
    if (reply.code != 334) return response_error("Expecting a challenge");
    // The count rises before the test, so nine challenges can be answered and the tenth ends the
    // exchange.
    if (++challenges_ >= kMaxChallenges) return response_error("Unexpected number of challenges");
    if (mechanism_ == Mechanism::Plain) return client_error("This mechanism does not expect a challenge");
    const std::string_view encoded = text::trim(reply.lines.empty() ? std::string_view() : std::string_view(reply.lines[0]));
    const auto challenge = decode_strict(encoded);
    if (!challenge) return response_error("Could not read auth challenge");
    // Four letters in either case are enough, so "Username:" and "user name" both get the user.
    if (text::istarts_with_ascii(*challenge, "user")) return std::optional<std::string>(base64_encode(user_));
    if (text::istarts_with_ascii(*challenge, "pass")) return std::optional<std::string>(base64_encode(password_));
    return client_error("Unrecognized challenge");
}

}  // namespace kavrin_core::smtp
