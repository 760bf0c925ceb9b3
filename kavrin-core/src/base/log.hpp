#pragma once
// The process-wide logging layer: level, target, message and fields, one line per event on standard output.
// An event the filter rejects is dropped before its message is formatted (the macros test first).
//
// Line: "2026-01-02T03:04:05.000006Z  WARN pelora_lib::store: message name=value". Colour (ANSI) unless
// NO_COLOR is set to a non-empty value. Filter from VELOMIR_LOG, else "info,pelora_lib=debug".
// Until install() runs: the default filter, no colour, written directly.
//
// Threading: after install() the filter is immutable, so enabled() takes no lock. Accepted lines go
// to a writer thread through a bounded queue; a full queue or a closed standard output drops lines
// instead of stalling the caller.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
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

// Directives "level" or "target=level" (also "target" alone: every level). Levels: off, error,
// warn, info, debug, trace in any case, or 0 to 5. The most specific (longest) matching target
// decides; an event that no directive matches does not pass.
class Filter {
public:
    struct Directive {
        std::string target;          // empty: every target
        std::optional<Level> level;  // none: off
    };

    static Filter defaults();  // "info,pelora_lib=debug"
    static Filter nothing();   // no directives: nothing passes
    // None when any piece does not parse. Empty pieces are dropped.
    static std::optional<Filter> parse(std::string_view value);
    // The variable's rules: unset or not UTF-8 gives the defaults; set and empty gives nothing;
    // a piece that does not parse gives the defaults.
    static Filter from_variable(const char* value);

    bool enabled(Level level, std::string_view target) const noexcept;
    // The most verbose level that some target can pass; none when nothing passes.
    std::optional<Level> max_level() const noexcept;
    const std::vector<Directive>& directives() const noexcept { return directives_; }

private:
    std::vector<Directive> directives_;
};

struct Config {
    Filter filter = Filter::defaults();
    bool colour = true;
};
// NO_COLOR and VELOMIR_LOG.
Config config_from_env();

inline constexpr std::string_view install_failure_text = "Unable to install global subscriber";
// Installs the configuration for the rest of the process, starts the writer thread and routes
// GLib's log output in. False when logging was installed already (start-up then fails with
// install_failure_text).
[[nodiscard]] bool install(Config config = config_from_env());
// Waits (at most the limit) until every accepted line has been handed to standard output.
void flush(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// The text of one line, line feed included. Control characters in the message and the field
// values are escaped, so one event is always one line.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool colour);

// For tests: while it lives, lines go to memory under the given filter instead of standard output.
class Capture {
public:
    explicit Capture(Filter filter = *Filter::parse("trace"), bool colour = false);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines() const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    void* previous_;
};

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
