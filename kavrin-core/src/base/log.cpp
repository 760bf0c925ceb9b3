/*
 * Filters, formats and writes the log lines of the process. A filter text becomes target prefixes
 * with levels, and enabled() answers from them; write() does not consult the filter, so asking
 * first is the caller's step. write() formats one line and hands it to a capture sink, to the
 * queue of a background writer thread, or straight to standard output, as the current State says.
 * That State is swapped through one atomic pointer and stays unchanged once published. Until
 * install() runs, a default State writes directly; a Capture puts its own State in place while it
 * lives.
 */
#include "base/log.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "base/log_glib.hpp"
#include "base/text.hpp"

namespace kavrin_core::log {

// Filter

namespace {

// The outer optional is empty when the text is no level at all, the inner one when the level is
// "off". So "OFF" gives an engaged outer value holding nothing, while "loud" gives nullopt.
std::optional<std::optional<Level>> parse_level(std::string_view s) {
    const std::string l = text::ascii_lowercase(s);
    if (l == "off" || l == "0") return std::optional<Level>{};
    if (l == "error" || l == "1") return Level::Error;
    if (l == "warn" || l == "2") return Level::Warn;
    if (l == "info" || l == "3") return Level::Info;
    if (l == "debug" || l == "4") return Level::Debug;
    if (l == "trace" || l == "5") return Level::Trace;
    return std::nullopt;
}

// Module paths: letters, digits, "_", ":", "-" and any non-ASCII text.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (unsigned char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == ':' || c == '-' || c >= 0x80;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Filter Filter::defaults() { return *parse("info,pelora_lib=debug"); }
Filter Filter::nothing() { return Filter{}; }

std::optional<Filter> Filter::parse(std::string_view value) {
    Filter f;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. "info,pelora_lib=debug" yields
    // "info" and "pelora_lib=debug"; empty pieces, as after a trailing comma, are skipped.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        const std::string_view piece = value.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            // A bare word is tried as a level first, so "info" or "3" sets the level for the empty
            // prefix, which matches every target, and cannot name a target itself.
            if (auto level = parse_level(piece)) {
                f.directives_.push_back({"", *level});
            } else if (valid_target(piece)) {
                f.directives_.push_back({std::string(piece), Level::Trace});
            } else {
                // One bad piece refuses the whole text; the directives gathered so far are
                // discarded.
                return std::nullopt;
            }
            continue;
        }
        const std::string_view target = piece.substr(0, eq);
        const std::string_view level_text = piece.substr(eq + 1);
        if (!valid_target(target)) return std::nullopt;
        std::optional<Level> level = Level::Trace;  // "target=" alone: every level
        if (!level_text.empty()) {
            auto parsed = parse_level(level_text);
            if (!parsed) return std::nullopt;
            level = *parsed;
        }
        f.directives_.push_back({std::string(target), level});
    }
    return f;
}

Filter Filter::from_variable(const char* value) {
    if (value == nullptr) return defaults();
    const std::string_view v(value);
    if (!text::is_valid_utf8(v)) return defaults();
    if (auto f = parse(v)) return std::move(*f);
    return defaults();
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        // Plain prefix match. Under the defaults "pelora_lib::x" matches both the empty prefix and
        // "pelora_lib"; length 10 beats 0, so Debug passes there, while other targets stop at
        // Info.
        if (!target.starts_with(d.target)) continue;
        // Longer targets are more specific; among equals the later directive wins.
        if (!best || d.target.size() >= best->target.size()) best = &d;
    }
    if (!best || !best->level) return false;
    return static_cast<int>(level) <= static_cast<int>(*best->level);
}

// An upper bound over all directives: a level above it is disabled for every target. Empty when no
// directive lets anything through.
std::optional<Level> Filter::max_level() const noexcept {
    std::optional<Level> most;
    for (const auto& d : directives_)
        if (d.level && (!most || static_cast<int>(*d.level) > static_cast<int>(*most))) most = d.level;
    return most;
}

Config config_from_env() {
    Config c;
    const char* no_colour = std::getenv("NO_COLOR");
    // NO_COLOR counts only when it is set, not empty and valid UTF-8.
    c.colour = !(no_colour && *no_colour && text::is_valid_utf8(no_colour));
    c.filter = Filter::from_variable(std::getenv("VELOMIR_LOG"));
    return c;
}

// Line format

namespace {

// Indexed by the integer value of Level, as is kColours, so both must keep the enum's order. The
// words are padded to five characters to keep columns aligned.
constexpr std::string_view kWords[] = {"", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
constexpr std::string_view kColours[] = {"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

// A line feed or an escape sequence inside a message would forge or hide lines.
void append_escaped(std::string& out, std::string_view s) {
    // The unsigned type matters: bytes from 0x80 up pass the 0x20 test, so UTF-8 text stays
    // intact.
    for (unsigned char c : s) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += '\t';
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, std::initializer_list<Field> fields, bool colour) {
    using namespace std::chrono;
    // Rounding down keeps the microseconds non-negative before the epoch too: -0.25 s becomes
    // second -1 plus 750000 microseconds.
    const auto secs = floor<seconds>(time);
    const auto micros = duration_cast<microseconds>(time - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const int li = static_cast<int>(level);
    std::string line;
    line.reserve(64 + target.size() + message.size());
    if (colour) line += kDim;
    fmt::format_to(std::back_inserter(line), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
    if (colour) line += kReset;
    line += ' ';
    if (colour) line += kColours[li];
    line += kWords[li];
    if (colour) line += kReset;
    line += ' ';
    if (colour) line += kDim;
    line += target;
    line += ':';
    if (colour) line += kReset;
    line += ' ';
    append_escaped(line, message);
    for (const auto& [name, value] : fields) {
        line += ' ';
        line += name;
        line += '=';
        append_escaped(line, value);
    }
    line += '\n';
    return line;
}

// Output

namespace {

void write_all(std::string_view s) noexcept {
    while (!s.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // closed or absent: the line is dropped
        }
        // write() may take only part of the line, so the loop goes on with the rest.
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

class Writer {
public:
    // Bounds the queued lines only; a batch the thread has already taken no longer counts.
    static constexpr std::size_t max_bytes = 4 << 20;

    void start() {
        std::thread([this] { run(); }).detach();
    }

    void push(std::string line) {
        {
            std::lock_guard lock(m_);
            if (queued_bytes_ + line.size() > max_bytes) return;  // dropped rather than waited for
            queued_bytes_ += line.size();
            q_.push_back(std::move(line));
        }
        wake_.notify_one();
    }

    void flush(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        // An empty queue is not enough, since a taken batch may still be on its way out; busy_
        // covers that gap. Returns at the limit even if lines remain.
        drained_.wait_for(lock, limit, [&] { return q_.empty() && !busy_; });
    }

private:
    void run() {
        // A closed pipe must give EPIPE here, not end the process.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::unique_lock lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return !q_.empty(); });
            std::deque<std::string> batch;
            // Taking the whole queue at once lets the writing happen without the lock, so push()
            // never waits for slow output.
            batch.swap(q_);
            queued_bytes_ = 0;
            busy_ = true;
            lock.unlock();
            for (const auto& line : batch) write_all(line);
            lock.lock();
            busy_ = false;
            if (q_.empty()) drained_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, drained_;
    std::deque<std::string> q_;
    std::size_t queued_bytes_ = 0;
    bool busy_ = false;
};

Writer& writer() {
    static Writer* w = new Writer();  // never destroyed: threads may log during exit
    return *w;
}

struct State {
    Filter filter;
    bool colour = false;
    std::optional<Level> bridge_max;
    std::function<void(std::string)> sink;  // empty: standard output
    bool queued = false;                    // through the writer thread
};

State* make_state(Filter filter, bool colour, std::function<void(std::string)> sink, bool queued) {
    // States are kept for the life of the process, so a reader never holds a freed one.
    static auto* kept = new std::vector<std::unique_ptr<State>>();
    static std::mutex kept_mutex;
    auto s = std::make_unique<State>();
    // Must be read before the filter is moved from on the next line.
    s->bridge_max = filter.max_level();
    s->filter = std::move(filter);
    s->colour = colour;
    s->sink = std::move(sink);
    s->queued = queued;
    std::lock_guard lock(kept_mutex);
    kept->push_back(std::move(s));
    // The vector may reallocate later, but the State behind the unique_ptr stays where it is.
    return kept->back().get();
}

State* initial_state() {
    // Not queued, because the writer thread does not run before install().
    static State* s = make_state(Filter::defaults(), false, {}, false);
    return s;
}

std::atomic<State*> g_state{nullptr};
std::atomic<bool> g_installed{false};

const State& state() noexcept {
    State* s = g_state.load(std::memory_order_acquire);
    return s ? *s : *initial_state();
}

}  // namespace

bool enabled(Level level, std::string_view target) noexcept { return state().filter.enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    // Fetched once, so colour and destination come from the same State even if another thread
    // swaps it meanwhile.
    const State& s = state();
    std::string line = format_line(std::chrono::system_clock::now(), level, target, message, fields, s.colour);
    if (s.sink) {
        s.sink(std::move(line));
    } else if (s.queued) {
        writer().push(std::move(line));
    } else {
        write_all(line);
    }
}

bool install(Config config) {
    // The exchange lets exactly one caller through, so the writer thread is started once.
    if (g_installed.exchange(true)) return false;
    writer().start();
    State* s = make_state(std::move(config.filter), config.colour, {}, true);
    // Release pairs with the acquire in state(): a thread that sees the pointer also sees the
    // filled State.
    g_state.store(s, std::memory_order_release);
    detail::install_glib_bridge();
    return true;
}

void flush(std::chrono::milliseconds limit) { writer().flush(limit); }

std::optional<Level> detail::bridge_max_level() noexcept { return state().bridge_max; }

// Capture

struct Capture::Sink {
    mutable std::mutex m;
    std::vector<std::string> lines;
};

Capture::Capture(Filter filter, bool colour) : sink_(std::make_shared<Sink>()) {
    // May be null when nothing was installed; restoring null brings back the initial State. Nested
    // captures must end in reverse order of creation.
    previous_ = g_state.load(std::memory_order_acquire);
    // The State outlives this Capture and other threads may still be using it, so the lambda
    // shares ownership of the line buffer.
    auto sink = sink_;
    State* s = make_state(std::move(filter), colour,
                          [sink](std::string line) {
                              std::lock_guard lock(sink->m);
                              sink->lines.push_back(std::move(line));
                          },
                          false);
    g_state.store(s, std::memory_order_release);
}

Capture::~Capture() {
    g_state.store(static_cast<State*>(previous_), std::memory_order_release);
}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(sink_->m);
    // Returns a copy made under the lock, as lines may still arrive; each one ends with its line
    // feed.
    return sink_->lines;
}

}  // namespace kavrin_core::log
