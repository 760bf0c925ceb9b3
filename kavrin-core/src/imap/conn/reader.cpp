/*
 * Turns bytes already received from the server into one ImapResponse per call, with no socket
 * access of its own. Received bytes enter ReadBuffer through prepare and commit;
 * read_imap_response then drains a sinking literal, scans for the response's end, parses the
 * framed bytes and consumes them. The framer remembers offsets counted from the front of the
 * buffered data, so between a NeedMore and the next scan only drain may remove bytes. Literals
 * moved out on the way are handed to the parser with the framed bytes, or spliced back in when
 * parsing fails.
 */
#include "imap/conn/reader.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"

namespace kavrin_core::imap {

namespace {
constexpr const char* kTarget = "kavrin_core::imap::conn";
// A sunk literal's first reservation: the whole announced count up to this (a message of a quarter GiB
// is received without growing its string, which would copy and briefly hold it twice). Reserving only
// claims address space; the pages come as the bytes do.
constexpr std::uint64_t kFirstLiteralReserve = std::uint64_t{256} << 20;
}

ReadBuffer::ReadBuffer(std::size_t capacity)
    : buf_(new char[std::max<std::size_t>(capacity, 1)]), cap_(std::max<std::size_t>(capacity, 1)) {}

// Call this before each write. It may move or replace the storage, which invalidates earlier spans
// and data() views. With capacity 16384, start_ 10000 and end_ 16000, a request for 1000 bytes
// finds 384 free and slides the 6000 live bytes to the front.
std::span<char> ReadBuffer::prepare(std::size_t min_room) {
    if (cap_ - end_ < min_room) {
        const std::size_t live = end_ - start_;
        // Moving is paid for by the bytes consumed before it, so compaction stays linear overall.
        if (start_ >= live && cap_ - live >= min_room) {
            if (live) std::memmove(buf_.get(), buf_.get() + start_, live);
        } else {
            // Growing by at least half, 16384 to 24576 for instance, keeps many small requests
            // from copying the data each time. The new block is allocated before any member
            // changes, so a failed allocation leaves the buffer intact.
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
    // An emptied buffer restarts at offset 0, which regains its whole capacity without a move.
    if (start_ == end_) start_ = end_ = 0;
}

void ReadBuffer::append(std::string_view bytes) {
    // The source must not point into this buffer, because prepare may move or free that storage
    // before the copy.
    auto room = prepare(bytes.size());
    if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

void ReadBuffer::erase(std::size_t offset, std::size_t count) noexcept {
    const std::size_t live = end_ - start_;
    if (offset >= live) return;
    count = std::min(count, live - offset);
    char* at = buf_.get() + start_ + offset;
    // Erasing 3 bytes at offset 2 of "abcdef" leaves "abf"; the ranges can overlap, hence memmove.
    std::memmove(at, at + count, live - offset - count);
    end_ -= count;
    if (start_ == end_) start_ = end_ = 0;
}

void ResponseFramer::reset() noexcept {
    pos_ = 0;
    line_start_ = 0;
    min_frame_len_ = 0;
    external_len_ = 0;
    text_len_ = 0;
    sink_remaining_ = 0;
    externals_.clear();
}

std::vector<ExternalLiteral> ResponseFramer::take_externals() noexcept {
    std::vector<ExternalLiteral> out;
    out.swap(externals_);
    return out;
}

void ResponseFramer::drain(ReadBuffer& buf) {
    if (sink_remaining_ == 0) return;
    // The literal being sunk is the last entry, since scan adds no other until this one is
    // complete.
    ExternalLiteral& ext = externals_.back();
    if (buf.size() <= ext.offset) return;
    // Bytes behind the literal's end stay in the buffer; they belong to the rest of the response.
    const std::size_t take = std::min(buf.size() - ext.offset, sink_remaining_);
    // Past the first reservation the server has shown it means it: reserve the rest in one step
    // instead of doubling (which would copy and briefly hold the literal twice).
    if (ext.data.capacity() - ext.data.size() < take) ext.data.reserve(ext.data.size() + sink_remaining_);
    ext.data.append(buf.data().data() + ext.offset, take);
    buf.erase(ext.offset, take);
    sink_remaining_ -= take;
    external_len_ += take;
    // While the literal is incomplete the buffer now ends at its offset, so one more byte is worth
    // a new call. Once it is complete, 0 lets scan look at the remaining bytes at once.
    min_frame_len_ = sink_remaining_ ? buf.size() + 1 : 0;
}

namespace {

Frame too_large(std::uint64_t limit) noexcept { return {Frame::Status::TooLarge, 0, limit}; }

enum class LiteralCount { None, Count, TooLarge };

// Whether the line [begin, end) (LF and one CR removed) ends in a literal announcement "{n}" or "{n+}".
LiteralCount literal_count(std::string_view line, std::uint64_t max, std::uint64_t& n) noexcept {
    // "BODY[] {12}" and "BODY[] {12+}" both give 12, while "{}" and "12}" give None. n is written
    // only for Count.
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
        // Checking after each digit bounds v before the next multiplication, so under the default
        // cap a long run of digits cannot wrap around.
        if (v > max) return LiteralCount::TooLarge;
    }
    n = v;
    return LiteralCount::Count;
}

}  // namespace

Frame ResponseFramer::scan(std::string_view bytes) {
    if (sink_remaining_) {
        min_frame_len_ = bytes.size() + 1;
        return {};
    }
    // Returns without searching while too few bytes are buffered to complete a response.
    if (bytes.size() < min_frame_len_ || bytes.empty()) return {};
    while (true) {
        if (pos_ > bytes.size()) {  // inside a literal that has not fully arrived
            min_frame_len_ = pos_ + 2;
            return {};
        }
        const void* hit = pos_ < bytes.size() ? std::memchr(bytes.data() + pos_, '\n', bytes.size() - pos_) : nullptr;
        if (!hit) {
            pos_ = bytes.size();
            // The unfinished line counts towards both limits, so neither check has to wait for its
            // LF.
            if (text_len_ + (bytes.size() - line_start_) > max_text_) return too_large(max_text_);
            if (bytes.size() + external_len_ > max_len_) return too_large(max_len_);
            min_frame_len_ = bytes.size() + 1;
            return {};
        }
        const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
        if (text_len_ + (lf + 1 - line_start_) > max_text_) return too_large(max_text_);
        if (lf + 1 + external_len_ > max_len_) return too_large(max_len_);
        std::string_view line = bytes.substr(line_start_, lf - line_start_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::uint64_t n = 0;
        switch (literal_count(line, max_len_, n)) {
            case LiteralCount::None: {
                const std::size_t end = lf + 1;
                // Offsets go back to 0 for the next response, so the caller must consume up to end
                // before scanning again. externals_ is kept until take_externals collects it.
                pos_ = line_start_ = min_frame_len_ = 0;
                external_len_ = 0;
                text_len_ = 0;
                return {Frame::Status::Complete, end};
            }
            case LiteralCount::TooLarge: return too_large(max_len_);
            case LiteralCount::Count: break;
        }
        // The closing line needs at least an LF after the literal.
        if (static_cast<std::uint64_t>(lf) + 2 + n + external_len_ > max_len_) return too_large(max_len_);
        const std::size_t start = lf + 1;
        text_len_ += start - line_start_;
        // Only a long literal that is still incomplete is moved out: 100000 announced bytes with
        // 5000 present are sunk, but 70000 bytes already buffered in full are skipped in place.
        if (sink_min_ != 0 && n >= sink_min_ && bytes.size() - start < n) {
            ExternalLiteral ext;
            ext.offset = start;
            ext.data.reserve(static_cast<std::size_t>(std::min(n, kFirstLiteralReserve)));
            externals_.push_back(std::move(ext));
            sink_remaining_ = static_cast<std::size_t>(n);
            // Once the literal is cut out, the bytes after it land at this same offset, so
            // scanning resumes here rather than n bytes further on.
            pos_ = line_start_ = start;
            min_frame_len_ = bytes.size() + 1;
            return {};
        }
        // For "* 1 FETCH (BODY[] {5}" with CRLF, start is 23 and pos_ becomes 28. A closing ")"
        // with CRLF then completes the response at end 31. Line feeds inside the literal are never
        // examined.
        pos_ = start + static_cast<std::size_t>(n);
        line_start_ = pos_;
        // A buffer that ends exactly at the literal's end goes on to look for the closing line.
        if (pos_ > bytes.size()) {
            min_frame_len_ = pos_ + 2;
            return {};
        }
    }
}

namespace {

// The response as the server sent it, literals cut out put back.
std::string reassemble(std::string_view bytes, const std::vector<ExternalLiteral>* externals) {
    if (!externals || externals->empty()) return std::string(bytes);
    std::string out;
    std::size_t total = bytes.size();
    for (const auto& e : *externals) total += e.data.size();
    out.reserve(total);
    std::size_t at = 0;
    for (const auto& e : *externals) {
        out.append(bytes.substr(at, e.offset - at));
        out.append(e.data);
        // Offsets refer to the bytes with the literals already removed, so at does not advance by
        // the literal's length: "ab" with "XYZ" at offset 1 becomes "aXYZb".
        at = e.offset;
    }
    out.append(bytes.substr(at));
    return out;
}

}  // namespace

ImapResponse parse_or_fallback(std::string_view framed, std::string_view host,
                               std::vector<ExternalLiteral>* externals) {
    // The externals are moved from only on success, so after a failed parse they are still whole
    // for reassemble.
    if (auto parsed = parse_response(framed, externals)) return std::move(*parsed);
    std::string whole = reassemble(framed, externals);
    const std::string_view bytes = whole;
    if (log::enabled(log::Level::Debug, kTarget)) {
        log::write(log::Level::Debug, kTarget,
                   fmt::format("unparsed response: {}", text::lossy_utf8(bytes.substr(0, 200))),
                   {{"host", std::string(host)}});
    }
    if (!bytes.empty() && bytes.front() == '+') return Continuation{};
    // Tested before the tagged form, so that an unreadable "* OK ..." is not mistaken for a
    // completion whose tag is "*".
    if (bytes.size() > 1 && bytes[0] == '*' && bytes[1] == ' ') return Raw{std::move(whole)};
    std::string decoded = text::lossy_utf8(bytes);
    std::string_view t = text::trim_end(decoded);
    // "J7 no [X] denied" gives tag "J7", status No and text "[X] denied"; a bracketed code stays
    // in the text. For "J7 OK" there is no second space, so word is the whole rest and the text is
    // left unset.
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
    return Raw{std::move(whole)};
}

Result<std::optional<ImapResponse>> read_imap_response(ReadBuffer& buf, ResponseFramer& framer,
                                                       std::string_view host) {
    Frame f;
    // A second pass happens only when scan has just begun a sink: drain then takes the part
    // already buffered. That literal is incomplete by construction, so the sinking check returns
    // nullopt.
    do {
        framer.drain(buf);
        if (framer.sinking()) return std::optional<ImapResponse>{};
        f = framer.scan(buf.data());
    } while (f.status == Frame::Status::NeedMore && framer.sinking());
    switch (f.status) {
        case Frame::Status::NeedMore: return std::optional<ImapResponse>{};
        case Frame::Status::TooLarge:
            return CoreError::network(fmt::format("response from {} exceeds {} bytes", host, f.limit));
        case Frame::Status::Complete: break;
    }
    // Taken before parsing, so the framer holds nothing of this response when the next one is
    // scanned, whether or not the parse succeeds.
    std::vector<ExternalLiteral> externals = framer.take_externals();
    ImapResponse r = parse_or_fallback(buf.data().substr(0, f.end), host, &externals);
    // Must follow the parse, which reads straight from the buffer. It also runs for a fall-back
    // record, so an unreadable response is delivered once and does not block those behind it.
    buf.consume(f.end);
    return std::optional<ImapResponse>(std::move(r));
}

}  // namespace kavrin_core::imap
