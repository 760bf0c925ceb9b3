/*
 * Turns bytes into padded base64 text and back. Encoding packs three bytes into a 24-bit number
 * and writes it as four 6-bit digits, with one append routine doing the work for both encoders.
 * Decoding reverses this four characters at a time and gives none at the first character or
 * padding the encoder would not write.
 */
#include "base/base64.hpp"

namespace kavrin_core {

void base64_encode_append(std::string& out, std::string_view in) {
    static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The step through unsigned char keeps bytes above 0x7F from sign-extending into the
    // neighbouring bits of v.
    auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(kAlpha[v >> 18]);
        out.push_back(kAlpha[(v >> 12) & 63]);
        out.push_back(kAlpha[(v >> 6) & 63]);
        out.push_back(kAlpha[v & 63]);
    }
    if (const std::size_t rest = in.size() - i; rest > 0) {
        // The absent bytes count as zero: "M" gives v = 0x4D0000 and so "TQ==".
        const unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out.push_back(kAlpha[v >> 18]);
        out.push_back(kAlpha[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlpha[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
}

std::string base64_encode(std::string_view in) {
    std::string out;
    base64_encode_append(out, in);
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (in.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // Only the last two characters can count as padding; an "=" elsewhere reaches value() and is
    // refused.
    if (!in.empty() && in.back() == '=') pad = in.size() >= 2 && in[in.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        const bool last = i + 4 == in.size();
        const std::size_t data = last ? 4 - pad : 4;
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int d = 0;
            if (k < data) {
                d = value(in[i + k]);
                if (d < 0) return std::nullopt;
            }
            v = v << 6 | static_cast<unsigned>(d);
        }
        out.push_back(static_cast<char>(v >> 16));
        if (data >= 3) out.push_back(static_cast<char>((v >> 8) & 0xFF));
        if (data == 4) out.push_back(static_cast<char>(v & 0xFF));
        // The bits of the last character that carry no data must be zero, as the encoder writes them.
        if (data == 2 && (v & 0xFFFF) != 0) return std::nullopt;
        // Likewise "TR==" gives v = 0x4D1000, whose low bits refuse it above.
        if (data == 3 && (v & 0xFF) != 0) return std::nullopt;
    }
    return out;
}

}  // namespace kavrin_core
