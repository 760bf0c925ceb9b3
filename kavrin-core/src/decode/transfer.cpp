#include "decode/transfer.hpp"

#include <array>

namespace kavrin_core::decode {
namespace {

constexpr std::array<signed char, 256> make_b64_table() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 26; ++i) { t['A' + i] = static_cast<signed char>(i); t['a' + i] = static_cast<signed char>(26 + i); }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<signed char>(52 + i);
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    return t;
}
constexpr auto kB64 = make_b64_table();

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Shared walk of the lenient base64 rules; sink(byte) receives each output byte.
template <class Sink>
void walk_base64(std::string_view in, Sink&& sink) {
    unsigned acc = 0;
    int n = 0;
    auto close = [&] {
        if (n == 2) sink(static_cast<unsigned char>(acc >> 4));
        else if (n == 3) { sink(static_cast<unsigned char>(acc >> 10)); sink(static_cast<unsigned char>(acc >> 2)); }
        acc = 0;
        n = 0;
    };
    for (unsigned char c : in) {
        if (c == '=') { close(); continue; }
        const int v = kB64[c];
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++n == 4) {
            sink(static_cast<unsigned char>(acc >> 16));
            sink(static_cast<unsigned char>(acc >> 8));
            sink(static_cast<unsigned char>(acc));
            acc = 0;
            n = 0;
        }
    }
    close();
}

}  // namespace

std::string decode_base64_lenient(std::string_view input) {
    // Written through a pointer into room for the most the walk can give (three bytes for every four
    // characters, two for a last group of three): a push per byte costs more than the decoding itself.
    std::string out(input.size() / 4 * 3 + 3, '\0');
    char* at = out.data();
    walk_base64(input, [&](unsigned char b) { *at++ = static_cast<char>(b); });
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

std::size_t base64_lenient_decoded_size(std::string_view input) noexcept {
    std::size_t n = 0;
    walk_base64(input, [&](unsigned char) { ++n; });
    return n;
}

std::string decode_quoted_printable(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const std::size_t len = in.size();
    std::size_t i = 0;
    while (i < len) {
        const char c = in[i];
        if (c != '=') { out.push_back(c); ++i; continue; }
        // A trailing "=" (or "=" and one byte) is a cut escape: dropped.
        if (i + 2 >= len) break;
        const int h = hex_value(in[i + 1]);
        const int l = hex_value(in[i + 2]);
        if (h >= 0 && l >= 0) { out.push_back(static_cast<char>(h * 16 + l)); i += 3; continue; }
        std::size_t j = i + 1;
        while (j < len && (in[j] == ' ' || in[j] == '\t')) ++j;
        if (j < len && in[j] == '\n') { i = j + 1; continue; }
        if (j + 1 < len && in[j] == '\r' && in[j + 1] == '\n') { i = j + 2; continue; }
        out.push_back('=');
        ++i;
    }
    return out;
}

std::string decode_transfer_encoding(TransferEncoding encoding, std::string_view input) {
    switch (encoding) {
        case TransferEncoding::Base64: return decode_base64_lenient(input);
        case TransferEncoding::QuotedPrintable: return decode_quoted_printable(input);
        case TransferEncoding::Other: break;
    }
    return std::string(input);
}

}  // namespace kavrin_core::decode
