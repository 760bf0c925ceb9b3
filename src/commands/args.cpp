/*
 * Builds the refusal texts for command arguments and converts single JSON values to C++ types.
 * Each convert overload either fills out and returns true, or returns false; nearly all can
 * refuse, and then why says what was found and what was expected. No overload coerces between
 * kinds, so the string "5" is not a number.
 */
#include "commands/args.hpp"

#include <fmt/format.h>

namespace pelora_lib::commands {

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}
// The text names the key before the command, the reverse of the parameters. Key uid of get_message
// gives: invalid args `uid` for command `get_message`: followed by why.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, why);
}
std::string state_missing_text(std::string_view command, std::string_view key) {
    return fmt::format("state `{}` is not managed for command `{}`", key, command);
}

namespace detail {

using nlohmann::json;

// Names a value for a refusal: true becomes boolean `true`, -3 becomes integer `-3`.
std::string describe(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
        case json::value_t::number_integer: return fmt::format("integer `{}`", j.get<std::int64_t>());
        case json::value_t::number_unsigned: return fmt::format("integer `{}`", j.get<std::uint64_t>());
        case json::value_t::number_float: return fmt::format("floating point `{}`", j.get<double>());
        case json::value_t::string: {
            // the value itself may be private (an address, a password): only its kind is named
            return "string";
        }
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

namespace {
// Returns false so that a converter can refuse in a single return statement.
bool type_error(const json& j, std::string_view expected, std::string& why) {
    why = fmt::format("invalid type: {}, expected {}", describe(j), expected);
    return false;
}
// A non-negative number fits whether the JSON library holds it as signed or unsigned. For a u16,
// 65535 is stored, while 70000 and -1 are both an invalid value, since they are integers out of
// range; 1.5 is an invalid type. out is written only on success.
template <class U>
bool unsigned_in_range(const json& j, U& out, std::string_view name, std::string& why) {
    if (j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0)) {
        auto v = j.get<std::uint64_t>();
        if (v <= std::numeric_limits<U>::max()) {
            out = static_cast<U>(v);
            return true;
        }
    }
    if (j.is_number_integer()) {
        why = fmt::format("invalid value: {}, expected {}", describe(j), name);
        return false;
    }
    return type_error(j, name, why);
}
}  // namespace

bool convert(const json& j, std::string& out, std::string& why) {
    if (!j.is_string()) return type_error(j, "a string", why);
    out = j.get<std::string>();
    return true;
}
bool convert(const json& j, bool& out, std::string& why) {
    if (!j.is_boolean()) return type_error(j, "a boolean", why);
    out = j.get<bool>();
    return true;
}
bool convert(const json& j, std::int64_t& out, std::string& why) {
    // Must come before the general integer test, which also accepts unsigned numbers:
    // 9223372036854775808, one above the largest i64, would otherwise wrap to a negative value.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        why = fmt::format("invalid value: {}, expected i64", describe(j));
        return false;
    }
    if (!j.is_number_integer()) return type_error(j, "i64", why);
    out = j.get<std::int64_t>();
    return true;
}
bool convert(const json& j, std::uint32_t& out, std::string& why) { return unsigned_in_range(j, out, "u32", why); }
bool convert(const json& j, std::uint16_t& out, std::string& why) { return unsigned_in_range(j, out, "u16", why); }
bool convert(const json& j, double& out, std::string& why) {
    // Integers are accepted too, so 3 is read as 3.0.
    if (!j.is_number()) return type_error(j, "f64", why);
    out = j.get<double>();
    return true;
}
bool convert(const json& j, json& out, std::string&) {
    out = j;
    return true;
}
// The first element that does not fit ends the conversion with that element's own refusal, and out
// keeps the ones before it: [1, -2] leaves {1}. An empty array is valid.
bool convert(const json& j, std::vector<std::uint32_t>& out, std::string& why) {
    if (!j.is_array()) return type_error(j, "a sequence", why);
    out.clear();
    for (const auto& e : j) {
        std::uint32_t v = 0;
        if (!convert(e, v, why)) return false;
        out.push_back(v);
    }
    return true;
}
bool convert(const json& j, std::vector<std::string>& out, std::string& why) {
    if (!j.is_array()) return type_error(j, "a sequence", why);
    out.clear();
    for (const auto& e : j) {
        if (!e.is_string()) return type_error(e, "a string", why);
        out.push_back(e.get<std::string>());
    }
    return true;
}

}  // namespace detail
}  // namespace pelora_lib::commands
