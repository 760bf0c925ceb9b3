#pragma once
// Argument records: a command's arguments as one struct whose `fields` name each key once. The
// dispatch table takes its argument list from them, and read_args reads them through the strict
// reader of base/, which gives the shell's texts ("command {} missing required key {}",
// "invalid args `{}` for command `{}`: {}" around the reader's own refusal).

#include <array>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"

namespace pelora_lib::commands {

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// One key of a record and the member it fills. A std::optional member may be missing or null.
template <class Rec, class T>
struct Arg {
    std::string_view key;
    T Rec::*member;
    static constexpr bool optional = detail::is_optional<T>::value;
};

template <class Rec, class T>
constexpr Arg<Rec, T> arg(std::string_view key, T Rec::*member) {
    return {key, member};
}

// A command without arguments.
struct NoArgs {
    static constexpr std::tuple<> fields{};
};

// A key as the table lists it, in reading order.
struct ArgKey {
    std::string_view name;
    bool optional;
};

template <class Rec>
inline constexpr auto arg_keys = std::apply(
    [](const auto&... a) { return std::array<ArgKey, sizeof...(a)>{ArgKey{a.key, a.optional}...}; }, Rec::fields);

// The keys in declaration order; the first that is missing or does not fit is the refusal.
template <class Rec>
kavrin_core::json::ReadResult<Rec> read_args(const nlohmann::json& args, std::string_view command) {
    namespace kj = kavrin_core::json;
    Rec rec{};
    std::optional<kj::JsonError> failed;
    [[maybe_unused]] auto read_one = [&](const auto& a) {
        using T = std::remove_reference_t<decltype(rec.*(a.member))>;
        if constexpr (detail::is_optional<T>::value) {
            auto r = kj::read_optional_arg<typename T::value_type>(args, command, a.key);
            if (!r) failed = std::move(r).error();
            else rec.*(a.member) = std::move(*r);
        } else {
            auto r = kj::read_arg<T>(args, command, a.key);
            if (!r) failed = std::move(r).error();
            else rec.*(a.member) = std::move(*r);
        }
        return !failed;
    };
    std::apply([&](const auto&... a) { (void)(read_one(a) && ...); }, Rec::fields);
    if (failed) return std::move(*failed);
    return rec;
}

}  // namespace pelora_lib::commands
