#pragma once
// The process-wide logging layer: level, target, message and fields, one line per event on standard output.
// An event the filter rejects is dropped before its message is formatted (the macros test first).

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kavrin_core::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using Field = std::pair<std::string_view, std::string>;

// Whether an event of this level and target passes the installed filter.
bool enabled(Level level, std::string_view target) noexcept;
// Formats and writes one line (does not test the filter again).
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

}  // namespace kavrin_core::log

// KC_LOG(Level::Debug, "kavrin_core::imap::conn", "imap > {} {}", tag, text);
#define KC_LOG(level, target, ...)                                                      \
    do {                                                                                \
        if (::kavrin_core::log::enabled(::kavrin_core::log::level, target))             \
            ::kavrin_core::log::write(::kavrin_core::log::level, target, fmt::format(__VA_ARGS__)); \
    } while (0)
// With fields: KC_LOG_F(Level::Info, target, ({{"host", host}}), "connection lost: {}", why);
#define KC_LOG_F(level, target, fields, ...)                                            \
    do {                                                                                \
        if (::kavrin_core::log::enabled(::kavrin_core::log::level, target))             \
            ::kavrin_core::log::write(::kavrin_core::log::level, target, fmt::format(__VA_ARGS__), \
                                      std::initializer_list<::kavrin_core::log::Field> fields); \
    } while (0)
