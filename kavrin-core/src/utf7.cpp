/*
 * Converts names between UTF-8 and an ASCII form in which other characters travel as base64 of
 * their UTF-16 units, between & and -. The encoder gathers units in a run, and flush_run writes it
 * out when a printable character or the end is reached. The decoder goes from one & to the next
 * and passes the text up to the - to decode_run, copying it raw if that refuses. The exact variant
 * runs both directions and compares. Nothing is shared between calls.
 */
#include "utf7.hpp"

#include <cstdint>
#include <vector>

#include "base/text.hpp"

namespace kavrin_core {

namespace {

// The order has to match alphabet_value, which computes the same positions in reverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int alphabet_value(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Writes the pending units and empties the run; an empty run writes nothing. The single unit
// 0x00E9 splits into the six-bit values 0, 14 and 36, the last padded with two zero bits, which
// gives "&AOk-".
void flush_run(std::string& out, std::vector<std::uint16_t>& run) {
    if (run.empty()) return;
    out += '&';
    std::uint32_t bits = 0;
    int nbits = 0;
    for (std::uint16_t unit : run) {
        for (int shift : {8, 0}) {
            bits = (bits << 8) | ((unit >> shift) & 0xFF);
            nbits += 8;
            while (nbits >= 6) {
                nbits -= 6;
                out += kAlphabet[(bits >> nbits) & 0x3F];
            }
        }
    }
    if (nbits > 0) out += kAlphabet[(bits << (6 - nbits)) & 0x3F];
    out += '-';
    run.clear();
}

// Decodes the characters of one run; false when it is malformed.
bool decode_run(std::string_view run, std::string& out) {
    std::string bytes;
    std::uint32_t bits = 0;
    int nbits = 0;
    for (char c : run) {
        int v = alphabet_value(c);
        if (v < 0) return false;
        bits = ((bits << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            bytes += static_cast<char>((bits >> nbits) & 0xFF);
        }
    }
    // Units are two bytes, so an odd count means that one was cut off.
    if (bytes.size() % 2 != 0) return false;
    std::string decoded;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t u = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
        // A high surrogate needs a low one right behind it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return false;
            char32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            text::append_utf8(decoded, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            text::append_utf8(decoded, u);
        }
    }
    out += decoded;
    return true;
}

}  // namespace

std::string utf7_encode_folder_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::vector<std::uint16_t> run;
    std::size_t pos = 0;
    while (pos < name.size()) {
        char32_t c = text::next_scalar(name, pos);
        if (c >= 0x20 && c <= 0x7E) {
            flush_run(out, run);
            if (c == '&') out += "&-";
            else out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
            char32_t v = c - 0x10000;
            run.push_back(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            run.push_back(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            run.push_back(static_cast<std::uint16_t>(c));
        }
    }
    flush_run(out, run);
    return out;
}

std::string utf7_decode_folder_name(std::string_view name) {
    if (name.find('&') == std::string_view::npos) return std::string(name);
    // A byte outside ASCII cannot belong to the encoded form, so the name is taken as plain text.
    for (unsigned char b : name) {
        if (b >= 0x80) return std::string(name);
    }
    std::string out;
    out.reserve(name.size());
    std::size_t pos = 0;
    while (pos < name.size()) {
        auto amp = name.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(name.substr(pos));
            break;
        }
        out.append(name.substr(pos, amp - pos));
        auto dash = name.find('-', amp + 1);
        if (dash == std::string_view::npos) {
            out.append(name.substr(amp));
            break;
        }
        if (dash == amp + 1) {
            out += '&';
        } else if (!decode_run(name.substr(amp + 1, dash - amp - 1), out)) {
            out.append(name.substr(amp, dash - amp + 1));
        }
        pos = dash + 1;
    }
    return out;
}

// Leftover bits in a run are not checked when decoding: "&AOl-" yields the same letter as "&AOk-"
// but encodes back to the latter, so exact is false.
DecodedFolderName utf7_decode_folder_name_exact(std::string_view wire) {
    DecodedFolderName d;
    d.name = utf7_decode_folder_name(wire);
    d.exact = utf7_encode_folder_name(d.name) == wire;
    return d;
}

}  // namespace kavrin_core
