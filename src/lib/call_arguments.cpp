/*
 * Parses a call's argument text into a JSON value, or answers null with an error text that names
 * the command.
 */
#include "lib/call_arguments.hpp"

#include <fmt/format.h>

#include "base/json_reader.hpp"

namespace pelora_lib {

namespace kj = kavrin_core::json;

shell::ArgumentsRead read_call_arguments(std::string_view command, std::string_view text) {
    auto value = kj::parse_value(text);
    if (value) return {std::move(*value), std::nullopt};
    const auto& error = value.error();
    // The depth limit gets its own wording with the number of levels; other failures carry the
    // reader's description.
    if (error.description == kj::depth_refusal)
        return {nullptr, fmt::format("The arguments of the command {} are nested more than {} levels deep.", command,
                                     kj::max_depth)};
    return {nullptr, fmt::format("The arguments of the command {} are not readable JSON: {}.", command, error.text())};
}

}  // namespace pelora_lib
