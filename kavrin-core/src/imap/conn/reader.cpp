#include "imap/conn/reader.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"

namespace kavrin_core::imap {

namespace {
constexpr const char* kTarget = "kavrin_core::imap::conn";
}

ReadBuffer::ReadBuffer(std::size_t capacity)
    : buf_(new char[std::max<std::size_t>(capacity, 1)]), cap_(std::max<std::size_t>(capacity, 1)) {}

std::span<char> ReadBuffer::prepare(std::size_t min_room) {
    if (cap_ - end_ < min_room) {
        const std::size_t live = end_ - start_;
        // Moving is paid for by the bytes consumed before it, so compaction stays linear overall.
        if (start_ >= live && cap_ - live >= min_room) {
            if (live) std::memmove(buf_.get(), buf_.get() + start_, live);
        } else {
            std::size_t want = std::max(live + min_room, cap_ + cap_ / 2);
            std::unique_ptr<char[]> next(new char[want]);
            if (live) std::memcpy(next.get(), buf_.get() + start_, live);
            buf_ = std::move(next);
            cap_ = want;
        }
        start_ = 0;
        end_ = live;
    }
    return {buf_.get() + end_, cap_ - end_};
}

void ReadBuffer::commit(std::size_t n) noexcept { end_ = std::min(cap_, end_ + n); }

void ReadBuffer::consume(std::size_t n) noexcept {
    start_ += std::min(n, end_ - start_);
    if (start_ == end_) start_ = end_ = 0;
}

void ReadBuffer::append(std::string_view bytes) {
    auto room = prepare(bytes.size());
    if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

void ResponseFramer::reset() noexcept {
    pos_ = 0;
    line_start_ = 0;
    min_frame_len_ = 0;
}

namespace {

enum class LiteralCount { None, Count, TooLarge };

// Whether the line [begin, end) (LF and one CR removed) ends in a literal announcement "{n}" or "{n+}".
LiteralCount literal_count(std::string_view line, std::uint64_t max, std::uint64_t& n) noexcept {
    if (line.empty() || line.back() != '}') return LiteralCount::None;
    std::size_t close = line.size() - 1;
    std::size_t digits_end = close;
    if (digits_end > 0 && line[digits_end - 1] == '+') --digits_end;
    std::size_t digits_begin = digits_end;
    while (digits_begin > 0 && line[digits_begin - 1] >= '0' && line[digits_begin - 1] <= '9') --digits_begin;
    if (digits_begin == digits_end || digits_begin == 0 || line[digits_begin - 1] != '{')
        return LiteralCount::None;
    std::uint64_t v = 0;
    for (std::size_t i = digits_begin; i < digits_end; ++i) {
        v = v * 10 + static_cast<std::uint64_t>(line[i] - '0');
        if (v > max) return LiteralCount::TooLarge;
    }
    n = v;
    return LiteralCount::Count;
}

}  // namespace

Frame ResponseFramer::scan(std::string_view bytes) noexcept {
    if (bytes.size() < min_frame_len_ || bytes.empty()) return {};
    while (true) {
        if (pos_ > bytes.size()) {  // inside a literal that has not fully arrived
            min_frame_len_ = pos_ + 2;
            return {};
        }
        const void* hit = pos_ < bytes.size() ? std::memchr(bytes.data() + pos_, '\n', bytes.size() - pos_) : nullptr;
        if (!hit) {
            pos_ = bytes.size();
            if (bytes.size() > max_len_) return {Frame::Status::TooLarge, 0};
            min_frame_len_ = bytes.size() + 1;
            return {};
        }
        const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
        if (lf + 1 > max_len_) return {Frame::Status::TooLarge, 0};
        std::string_view line = bytes.substr(line_start_, lf - line_start_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::uint64_t n = 0;
        switch (literal_count(line, max_len_, n)) {
            case LiteralCount::None: {
                reset();
                return {Frame::Status::Complete, lf + 1};
            }
            case LiteralCount::TooLarge: return {Frame::Status::TooLarge, 0};
            case LiteralCount::Count: break;
        }
        const std::uint64_t literal_end = static_cast<std::uint64_t>(lf) + 1 + n;
        // The closing line needs at least an LF after the literal.
        if (literal_end + 1 > max_len_) return {Frame::Status::TooLarge, 0};
        pos_ = static_cast<std::size_t>(literal_end);
        line_start_ = pos_;
        if (pos_ >= bytes.size()) {
            min_frame_len_ = pos_ + 2;
            return {};
        }
    }
}

ImapResponse parse_or_fallback(std::string_view bytes, std::string_view host) {
    if (auto parsed = parse_response(bytes)) return std::move(*parsed);
    if (log::enabled(log::Level::Debug, kTarget)) {
        log::write(log::Level::Debug, kTarget,
                   fmt::format("unparsed response: {}", text::lossy_utf8(bytes.substr(0, 200))),
                   {{"host", std::string(host)}});
    }
    if (!bytes.empty() && bytes.front() == '+') return Continuation{};
    if (bytes.size() > 1 && bytes[0] == '*' && bytes[1] == ' ') return Raw{std::string(bytes)};
    std::string decoded = text::lossy_utf8(bytes);
    std::string_view t = text::trim_end(decoded);
    auto sp1 = t.find(' ');
    if (sp1 != std::string_view::npos) {
        std::string_view tag = t.substr(0, sp1);
        std::string_view rest = t.substr(sp1 + 1);
        auto sp2 = rest.find(' ');
        std::string_view word = rest.substr(0, sp2);
        std::string upper = text::ascii_uppercase(word);
        std::optional<ResponseStatus> status;
        if (upper == "OK") status = ResponseStatus::Ok;
        else if (upper == "NO") status = ResponseStatus::No;
        else if (upper == "BAD") status = ResponseStatus::Bad;
        if (status) {
            Tagged tagged;
            tagged.tag = std::string(tag);
            tagged.status = *status;
            if (sp2 != std::string_view::npos) tagged.text = std::string(rest.substr(sp2 + 1));
            return tagged;
        }
    }
    return Raw{std::string(bytes)};
}

Result<std::optional<ImapResponse>> read_imap_response(ReadBuffer& buf, ResponseFramer& framer,
                                                       std::string_view host) {
    if (buf.empty() || buf.size() < framer.min_frame_len()) return std::optional<ImapResponse>{};
    Frame f = framer.scan(buf.data());
    switch (f.status) {
        case Frame::Status::NeedMore: return std::optional<ImapResponse>{};
        case Frame::Status::TooLarge:
            return CoreError::network(
                fmt::format("response from {} exceeds {} bytes", host, framer.max_response_len()));
        case Frame::Status::Complete: break;
    }
    ImapResponse r = parse_or_fallback(buf.data().substr(0, f.end), host);
    buf.consume(f.end);
    return std::optional<ImapResponse>(std::move(r));
}

}  // namespace kavrin_core::imap
