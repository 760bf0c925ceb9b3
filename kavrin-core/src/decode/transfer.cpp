#include "decode/transfer.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The value of a character at each place of a whole group, already shifted there; a character outside
// the alphabets (and "=") sets the top bit, so four lookups ORed together say whether the group is plain.
struct GroupTables {
    std::array<std::uint32_t, 256> at[4];
};
constexpr GroupTables make_group_tables() {
    GroupTables g{};
    for (int c = 0; c < 256; ++c) {
        for (int k = 0; k < 4; ++k) {
            const int v = kB64[c];
            g.at[k][c] = v < 0 ? 0x80000000u : static_cast<std::uint32_t>(v) << (18 - 6 * k);
        }
    }
    return g;
}
constexpr GroupTables kGroup = make_group_tables();

// Shared walk of the lenient base64 rules; sink(byte) receives each output byte. Between groups, four
// alphabet characters in a row are decoded at once; anything else (line ends, "=", garbage, a group
// left open) goes through the character-by-character rules.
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
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const auto* const end = p + in.size();
    while (p != end) {
        if (n == 0) {
            while (end - p >= 4) {
                const std::uint32_t w = kGroup.at[0][p[0]] | kGroup.at[1][p[1]] | kGroup.at[2][p[2]] | kGroup.at[3][p[3]];
                if (w & 0x80000000u) break;
                sink(static_cast<unsigned char>(w >> 16));
                sink(static_cast<unsigned char>(w >> 8));
                sink(static_cast<unsigned char>(w));
                p += 4;
            }
            if (p == end) break;
        }
        const unsigned char c = *p++;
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

namespace {

constexpr std::array<unsigned char, 256> make_alphabet_table() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = kB64[c] >= 0 ? 1 : 0;
    return t;
}
constexpr auto kInAlphabet = make_alphabet_table();

#if defined(__SSE2__)
// Bytes of v from lo to hi, as 0xFF lanes: one unsigned comparison of v - lo against the span.
inline __m128i in_range(__m128i v, char lo, char hi) noexcept {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
}

// Sixteen bytes at a time: an attachment's size is counted over its whole body, so this loop is most of
// opening a message with a large attachment.
std::size_t alphabet_count_16(const unsigned char* p, std::size_t blocks) noexcept {
    const __m128i fold = _mm_set1_epi8(0x20);
    std::size_t total = 0;
    while (blocks > 0) {
        // a byte lane counts to 255 at most before it is summed
        const std::size_t run = blocks < 255 ? blocks : 255;
        __m128i lanes = _mm_setzero_si128();
        for (std::size_t b = 0; b < run; ++b, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i hit = in_range(_mm_or_si128(v, fold), 'a', 'z');  // either case of a letter
            hit = _mm_or_si128(hit, in_range(v, '0', '9'));
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
            lanes = _mm_sub_epi8(lanes, hit);
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        blocks -= run;
    }
    return total;
}
#endif

// Characters of either alphabet, eight at a time into separate sums.
std::size_t alphabet_count(const unsigned char* p, std::size_t len) noexcept {
    std::size_t k[4] = {0, 0, 0, 0};
    std::size_t i = 0;
#if defined(__SSE2__)
    k[0] = alphabet_count_16(p, len / 16);
    i = len / 16 * 16;
#endif
    for (; i + 8 <= len; i += 8) {
        k[0] += kInAlphabet[p[i]] + kInAlphabet[p[i + 4]];
        k[1] += kInAlphabet[p[i + 1]] + kInAlphabet[p[i + 5]];
        k[2] += kInAlphabet[p[i + 2]] + kInAlphabet[p[i + 6]];
        k[3] += kInAlphabet[p[i + 3]] + kInAlphabet[p[i + 7]];
    }
    for (; i < len; ++i) k[0] += kInAlphabet[p[i]];
    return k[0] + k[1] + k[2] + k[3];
}

}  // namespace

std::size_t base64_lenient_decoded_size(std::string_view input) noexcept {
    // What the walk gives, counted without walking: "=" closes the group in hand, so each stretch between
    // two "=" holds whole groups of four characters (three bytes) and one group of what is left.
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    const auto* const end = p + input.size();
    std::size_t total = 0;
    while (true) {
        const auto* eq = static_cast<const unsigned char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
        const auto* stop = eq ? eq : end;
        const std::size_t k = alphabet_count(p, static_cast<std::size_t>(stop - p));
        total += k / 4 * 3 + (k % 4 == 3 ? 2 : k % 4 == 2 ? 1 : 0);
        if (!eq) return total;
        p = eq + 1;
    }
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
