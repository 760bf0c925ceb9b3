#include "mbox/splitter.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mbox/lines.hpp"

namespace kavrin_core::mbox {
namespace {

// "From ", the bytes the separator test reads, and one more: a line start this long shows its rules
// without its end, since a CR that could be the line's last byte lies beyond what the test reads.
constexpr std::size_t kDecideBytes = 5 + separator_scan_bytes + 1;
// A single message reserves its whole size up front; a hint beyond this is not believed.
constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 30;

const char* find_lf(std::string_view s) { return static_cast<const char*>(std::memchr(s.data(), '\n', s.size())); }

bool could_become(std::string_view prefix, std::string_view word) { return word.starts_with(prefix); }

}  // namespace

MailFileSplitter::MailFileSplitter(std::string_view file_name, std::uint64_t size_hint)
    : name_(file_name), size_hint_(size_hint) {
    if (is_mbox_file(file_name, {})) mode_ = Mode::Mbox;
}

std::optional<bool> MailFileSplitter::is_mbox() const {
    if (mode_ == Mode::Undecided) return std::nullopt;
    return mode_ == Mode::Mbox;
}

std::string& MailFileSplitter::current() {
    if (!state_.current) {
        state_.current.emplace();
        if (mode_ == Mode::Single && size_hint_ > 0 && size_hint_ <= kMaxReserve)
            state_.current->reserve(size_hint_ + size_hint_ / 40 + 2);
        else
            state_.current->reserve(message_start_capacity);
    }
    return *state_.current;
}

// What the rules of a line say from its first bytes (no LF among them), or that they need more.
MailFileSplitter::Decision MailFileSplitter::decide(std::string_view p) const {
    if (mode_ == Mode::Single) return {Decision::Text};
    if (p.empty()) return {Decision::Undecided};
    if (p.front() == '>') {
        const std::size_t run = p.find_first_not_of('>');
        if (run == std::string_view::npos) return {Decision::Undecided};
        const std::string_view tail = p.substr(run, 5);
        if (tail.size() < 5) return {could_become(tail, "From ") ? Decision::Undecided : Decision::Text};
        return {Decision::Text, tail == "From "};
    }
    if (p.size() < 5) return {could_become(p, "From ") ? Decision::Undecided : Decision::Text};
    if (!p.starts_with("From ")) return {Decision::Text};
    if (state_.lines == 0) return {Decision::Separator};
    if (p.size() < kDecideBytes) return {Decision::Undecided};
    return {is_mbox_separator(p) ? Decision::Separator : Decision::Text};
}

std::optional<std::string> MailFileSplitter::whole_line(std::string_view line) {
    if (mode_ == Mode::Mbox) return split_mbox(state_, line);
    current().append(lines::content(line)).append("\r\n");
    return std::nullopt;
}

// Takes a line whose end has not arrived yet, by its first bytes.
std::optional<std::string> MailFileSplitter::commit(Decision d, std::string_view p) {
    ++state_.lines;
    if (d.kind == Decision::Separator) {
        phase_ = Phase::Skip;
        std::optional<std::string> done = std::exchange(state_.current, std::string{});
        state_.current->reserve(message_start_capacity);
        if (!done) return std::nullopt;
        return mbox_message_finish(std::move(*done));
    }
    std::string& cur = current();
    if (d.drop_quote) p.remove_prefix(1);
    cr_pending_ = !p.empty() && p.back() == '\r';
    if (cr_pending_) p.remove_suffix(1);
    cur.append(p);
    phase_ = Phase::Body;
    return std::nullopt;
}

// The rest of a text line goes straight into the message.
void MailFileSplitter::body(std::string_view& in) {
    std::string& cur = *state_.current;
    const char* lf = find_lf(in);
    if (lf) {
        const std::size_t end = static_cast<std::size_t>(lf - in.data());
        std::string_view seg = in.substr(0, end);
        if (!seg.empty()) {
            if (cr_pending_) cur += '\r';
            if (seg.back() == '\r') seg.remove_suffix(1);
            cur.append(seg);
        }
        cur.append("\r\n");
        cr_pending_ = false;
        phase_ = Phase::Start;
        in.remove_prefix(end + 1);
        return;
    }
    std::string_view seg = in;
    if (cr_pending_) cur += '\r';
    cr_pending_ = seg.back() == '\r';
    if (cr_pending_) seg.remove_suffix(1);
    cur.append(seg);
    in = {};
}

void MailFileSplitter::end_body_line() {
    state_.current->append("\r\n");  // a CR still pending was the line's last byte: dropped
    cr_pending_ = false;
    phase_ = Phase::Start;
}

std::optional<std::string> MailFileSplitter::step(std::string_view& in) {
    switch (phase_) {
        case Phase::Start: {
            // Whole lines in a tight loop: only a line that begins with "F" or ">" needs the line rules.
            while (const char* lf = find_lf(in)) {
                const std::size_t end = static_cast<std::size_t>(lf - in.data()) + 1;
                const std::string_view line = in.substr(0, end);
                in.remove_prefix(end);
                if (mode_ == Mode::Mbox && (line.front() == 'F' || line.front() == '>')) {
                    if (auto m = split_mbox(state_, line)) return m;
                    continue;
                }
                ++state_.lines;
                current().append(lines::content(line)).append("\r\n", 2);
            }
            if (in.empty()) return std::nullopt;
            const Decision d = decide(in);
            if (d.kind == Decision::Undecided) {
                head_.assign(in);
                in = {};
                phase_ = Phase::Head;
                return std::nullopt;
            }
            const std::string_view piece = std::exchange(in, std::string_view{});
            return commit(d, piece);
        }
        case Phase::Head: {
            const char* lf = find_lf(in);
            const std::string_view rest = lf ? in.substr(0, static_cast<std::size_t>(lf - in.data())) : in;
            // Take no more than the rules still need; a run of ">" is the one part of unbounded length.
            std::size_t n;
            const std::size_t run = head_.front() == '>' ? head_.find_first_not_of('>') : 0;
            if (run == std::string::npos) {
                const std::size_t more = rest.find_first_not_of('>');
                n = more == std::string_view::npos ? rest.size() : std::min(rest.size(), more + 5);
            } else {
                const std::size_t need = head_.front() == '>' ? run + 5 : kDecideBytes;
                n = std::min(rest.size(), need > head_.size() ? need - head_.size() : 0);
            }
            if (lf && n == rest.size()) {
                head_.append(rest);
                in.remove_prefix(rest.size() + 1);
                phase_ = Phase::Start;
                const std::string line = std::exchange(head_, std::string{});
                return whole_line(line);
            }
            head_.append(rest.substr(0, n));
            in.remove_prefix(n);
            const Decision d = decide(head_);
            if (d.kind == Decision::Undecided) return std::nullopt;  // in is used up
            const std::string start = std::exchange(head_, std::string{});
            return commit(d, start);
        }
        case Phase::Body: body(in); return std::nullopt;
        case Phase::Skip: {
            const char* lf = find_lf(in);
            if (!lf) {
                in = {};
                return std::nullopt;
            }
            in.remove_prefix(static_cast<std::size_t>(lf - in.data()) + 1);
            phase_ = Phase::Start;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Once the mode is known, the bytes held for the decision are read like any others; the first line
// can end no message, so nothing is handed out here.
std::optional<std::string> MailFileSplitter::decide_mode(std::string_view first_line_start) {
    mode_ = is_mbox_file(name_, first_line_start) ? Mode::Mbox : Mode::Single;
    const std::string held = std::exchange(head_, std::string{});
    std::string_view rest = held;
    std::optional<std::string> out;
    while (!rest.empty())
        if (auto m = step(rest)) out = std::move(m);
    return out;
}

std::optional<std::string> MailFileSplitter::next(std::string_view& in) {
    if (ready_) return std::exchange(ready_, std::nullopt);
    while (!in.empty()) {
        if (mode_ == Mode::Undecided) {
            if (head_.empty()) {
                const std::string_view probe = in.substr(0, kDecideBytes);
                if (!find_lf(probe) && probe.size() < kDecideBytes) {
                    head_.assign(in);
                    in = {};
                    return std::nullopt;
                }
                mode_ = is_mbox_file(name_, probe) ? Mode::Mbox : Mode::Single;
                continue;
            }
            const std::string_view more = in.substr(0, kDecideBytes - head_.size());
            const char* lf = find_lf(more);
            const std::size_t n = lf ? static_cast<std::size_t>(lf - more.data()) + 1 : more.size();
            head_.append(in.substr(0, n));
            in.remove_prefix(n);
            if (!lf && head_.size() < kDecideBytes) return std::nullopt;
            if (auto m = decide_mode(head_)) return m;
            continue;
        }
        if (auto m = step(in)) return m;
    }
    return std::nullopt;
}

std::optional<std::string> MailFileSplitter::finish() {
    if (ready_) return std::exchange(ready_, std::nullopt);
    if (mode_ == Mode::Undecided)
        if (auto m = decide_mode(head_)) ready_ = std::move(m);
    std::optional<std::string> last;
    if (phase_ == Phase::Head) {
        const std::string line = std::exchange(head_, std::string{});
        phase_ = Phase::Start;
        last = whole_line(line);
    } else if (phase_ == Phase::Body) {
        end_body_line();
    }
    if (ready_) return std::exchange(ready_, std::nullopt);
    // A separator as the last line handed out what it ended and left an empty message behind.
    if (last) return last;
    if (!state_.current) return std::nullopt;
    std::string message = std::exchange(*state_.current, std::string{});
    state_.current.reset();
    if (mode_ == Mode::Mbox) return mbox_message_finish(std::move(message));
    if (all_format_space(message)) return std::nullopt;
    return message;
}

}  // namespace kavrin_core::mbox
