#pragma once
// MIME parameters: Content-Type and Content-Disposition values, RFC 2231 extended values and
// continuations, RFC 2047 words in plain values.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrin_core::decode {

using ParamList = std::vector<std::pair<std::string, std::string>>;
using ParamSpan = std::span<const std::pair<std::string, std::string>>;  // a ParamList or a body part's

// A Content-Type or Content-Disposition value; for a disposition the type holds the disposition.
struct ContentTypeValue {
    std::string type;                    // as written, trimmed
    std::optional<std::string> subtype;  // absent when there is no "/"
    ParamList params;                    // attribute and value (unquoted, still encoded), in order
};

ContentTypeValue parse_content_type(std::string_view value);

// The decoded value of parameter `name` (lower case) in a list of pairs.
std::optional<std::string> param_list_value(ParamSpan params, std::string_view name);
std::string decode_rfc2231_value(std::string_view value);
struct Rfc2231Piece {
    std::string bytes;
    std::optional<std::string> charset;
};
Rfc2231Piece split_rfc2231_value(std::string_view value, bool first);
std::string percent_decode(std::string_view text);

}  // namespace kavrin_core::decode
