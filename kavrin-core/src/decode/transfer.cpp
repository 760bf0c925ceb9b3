#include "decode/transfer.hpp"

#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

// What the walk gives, counted without walking: "=" closes the group in hand, so each stretch between
// two "=" holds whole groups of four characters (three bytes) and one group of what is left.
struct SizeCount {
    std::size_t total = 0;
    std::size_t k = 0;  // alphabet characters since the last "="

    void close() noexcept {
        total += k / 4 * 3 + (k % 4 == 3 ? 2 : k % 4 == 2 ? 1 : 0);
        k = 0;
    }
    // One block given as bit masks: alphabet characters and "=" by position.
    void block(std::uint64_t alpha, std::uint64_t eq) noexcept {
        while (eq != 0) {
            const std::uint64_t before = (eq & (0 - eq)) - 1;
            k += static_cast<std::size_t>(std::popcount(alpha & before));
            close();
            alpha &= ~before;
            eq &= eq - 1;
        }
        k += static_cast<std::size_t>(std::popcount(alpha));
    }
    void bytes(const unsigned char* p, const unsigned char* end) noexcept {
        for (; p != end; ++p) {
            if (*p == '=') close();
            else k += kInAlphabet[*p];
        }
    }
};

#if defined(__SSE2__)
// Bytes of v from lo to hi, as 0xFF lanes: one unsigned comparison of v - lo against the span.
inline __m128i in_range(__m128i v, char lo, char hi) noexcept {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
}

// Sixteen bytes at a time; a block with "=" in it is taken apart by its masks. Per-lane counts reach
// 255 at most before they are summed.
const unsigned char* count_sse2(const unsigned char* p, const unsigned char* end, SizeCount& s) noexcept {
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero;
    int run = 0;
    auto flush = [&] {
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        s.k += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        lanes = zero;
        run = 0;
    };
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = in_range(_mm_or_si128(v, fold), 'a', 'z');  // either case of a letter
        hit = _mm_or_si128(hit, in_range(v, '0', '9'));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('+')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('_'))));
        const int eq = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
        if (eq != 0) {
            flush();
            s.block(static_cast<unsigned>(_mm_movemask_epi8(hit)), static_cast<unsigned>(eq));
            continue;
        }
        lanes = _mm_sub_epi8(lanes, hit);
        if (++run == 255) flush();
    }
    flush();
    return p;
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KC_HAVE_AVX2_COUNT 1

// The alphabet as two nibble tables: a byte belongs when the bit its high nibble picks is set in the
// entry of its low nibble. High nibbles whose rows hold the same low nibbles share a bit.
struct NibbleTables {
    std::array<unsigned char, 16> lo{}, hi{};
};
constexpr NibbleTables make_nibble_tables() {
    NibbleTables t{};
    std::array<unsigned, 16> row{};
    for (int c = 0; c < 128; ++c)
        if (kInAlphabet[c]) row[c >> 4] |= 1u << (c & 15);
    std::array<unsigned, 8> seen{};
    int bits = 0;
    for (int h = 0; h < 16; ++h) {
        if (row[h] == 0) continue;
        int b = 0;
        while (b < bits && seen[b] != row[h]) ++b;
        if (b == bits) seen[bits++] = row[h];
        t.hi[h] = static_cast<unsigned char>(1u << b);
        for (int l = 0; l < 16; ++l)
            if (row[h] >> l & 1u) t.lo[l] |= static_cast<unsigned char>(1u << b);
    }
    return t;
}
constexpr NibbleTables kNibbles = make_nibble_tables();

__attribute__((target("avx2,popcnt"))) inline void flush_avx2(__m256i& lanes, SizeCount& s) noexcept {
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    s.k += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) +
                                    _mm256_extract_epi64(sums, 2) + _mm256_extract_epi64(sums, 3));
    lanes = _mm256_setzero_si256();
}

__attribute__((target("avx2,popcnt"))) const unsigned char* count_avx2(const unsigned char* p,
                                                                       const unsigned char* end,
                                                                       SizeCount& s) noexcept {
    const __m256i lo_tab = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbles.lo.data())));
    const __m256i hi_tab = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kNibbles.hi.data())));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i pad = _mm256_set1_epi8('=');
    const __m256i zero = _mm256_setzero_si256();
    __m256i lanes = zero;
    int run = 0;
    for (; end - p >= 32; p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i lo = _mm256_shuffle_epi8(lo_tab, _mm256_and_si256(v, nibble));
        const __m256i hi = _mm256_shuffle_epi8(hi_tab, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        const __m256i t = _mm256_and_si256(lo, hi);  // non-zero for an alphabet character
        const __m256i eq = _mm256_cmpeq_epi8(v, pad);
        if (!_mm256_testz_si256(eq, eq)) {
            flush_avx2(lanes, s);
            run = 0;
            const auto outside = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(t, zero)));
            s.block(~outside, static_cast<std::uint32_t>(_mm256_movemask_epi8(eq)));
            continue;
        }
        lanes = _mm256_add_epi8(lanes, _mm256_min_epu8(t, one));
        if (++run == 255) {
            flush_avx2(lanes, s);
            run = 0;
        }
    }
    flush_avx2(lanes, s);
    return p;
}

bool has_avx2() noexcept {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return yes;
}
#endif

std::size_t decoded_size(std::string_view input, bool wide) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(input.data());
    const auto* const end = p + input.size();
    SizeCount s;
#if defined(KC_HAVE_AVX2_COUNT)
    if (wide && has_avx2()) p = count_avx2(p, end, s);
#else
    (void)wide;
#endif
#if defined(__SSE2__)
    p = count_sse2(p, end, s);
#endif
    s.bytes(p, end);
    s.close();
    return s.total;
}

}  // namespace

std::size_t base64_lenient_decoded_size(std::string_view input) noexcept { return decoded_size(input, true); }

std::size_t base64_lenient_decoded_size_narrow(std::string_view input) noexcept { return decoded_size(input, false); }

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
