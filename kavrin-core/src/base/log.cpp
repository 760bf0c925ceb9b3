#include "base/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kavrin_core::log {

// Until the logging set-up is installed: INFO and above for every target, debug for pelora_lib.
bool enabled(Level level, std::string_view target) noexcept {
    if (target.starts_with("pelora_lib")) return level <= Level::Debug;
    return level <= Level::Info;
}

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto secs = time_point_cast<seconds>(now);
    const auto micros = duration_cast<microseconds>(now - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static constexpr std::string_view words[] = {"", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
    std::string line = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z {} {}: {}", tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros,
                                   words[static_cast<int>(level)], target, message);
    for (const auto& [name, value] : fields) {
        line += ' ';
        line += name;
        line += '=';
        line += value;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kavrin_core::log
