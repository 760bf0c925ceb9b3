#pragma once
// Small helpers the harness-driven benchmarks share: timing, medians, and a raw IMAP client's
// literal APPEND.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"

namespace velomir_bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
inline double ms_since(Clock::time_point t) { return ms_between(t, Clock::now()); }

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The machine's one-minute load, printed beside every figure (0 where it cannot be read).
inline double load_average() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// APPEND with a synchronizing literal; answers the tagged reply's lines.
inline std::string raw_append(velomir_harness::RawClient& c, std::string_view tag, std::string_view folder,
                              std::string_view message) {
    c.send(std::string(tag) + " APPEND " + std::string(folder) + " {" + std::to_string(message.size()) + "}\r\n");
    c.read_until("\r\n");  // the go-ahead
    c.send(std::string(message) + "\r\n");
    return c.read_tagged(tag, std::chrono::seconds(30));
}

// Many messages in one APPEND with non-synchronizing literals (MULTIAPPEND, LITERAL+): one round trip
// for a whole batch, so a big folder fills in seconds. `flags` is "" or "(\\Seen ...)".
inline void raw_append_many(velomir_harness::RawClient& c, std::string_view tag, std::string_view folder,
                            std::string_view flags, const std::vector<std::string>& messages) {
    std::string cmd = std::string(tag) + " APPEND " + std::string(folder);
    for (const std::string& m : messages) {
        if (!flags.empty()) cmd += " " + std::string(flags);
        cmd += " {" + std::to_string(m.size()) + "+}\r\n" + m;
    }
    c.send(cmd + "\r\n");
    c.read_tagged(tag, std::chrono::seconds(120));
}

// The summary items the mailbox layer fetches, for raw clients that do the same work.
inline constexpr const char* summary_items =
    "UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (LIST-UNSUBSCRIBE LIST-ID "
    "PRECEDENCE X-PELORA-SEND-AT IMPORTANCE X-PRIORITY PRIORITY REFERENCES IN-REPLY-TO)]";

}  // namespace velomir_bench
