#include "base/base64.hpp"

namespace kavrin_core {

void base64_encode_append(std::string& out, std::string_view in) {
    static constexpr char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(in[k])); };
    for (; i + 3 <= in.size(); i += 3) {
        const unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out.push_back(kAlpha[v >> 18]);
        out.push_back(kAlpha[(v >> 12) & 63]);
        out.push_back(kAlpha[(v >> 6) & 63]);
        out.push_back(kAlpha[v & 63]);
    }
    if (const std::size_t rest = in.size() - i; rest > 0) {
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

}  // namespace kavrin_core
