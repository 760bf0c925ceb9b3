/*
 * Assembles whole replies from bytes that arrive in arbitrary portions. feed() appends to one
 * buffer and next() walks it line by line, collecting lines in partial_ until one without a "-"
 * after the code completes the reply. The offsets keep start_ <= line_start_ <= scan_ <= buffer
 * size. Several replies may sit in the buffer, so next() gives them out one per call.
 */
#include "smtp/reply.hpp"

#include "base/text.hpp"

namespace kavrin_core::smtp {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string Reply::text() const {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out.push_back(' ');
        out += l;
    }
    return text::lossy_utf8(out);
}

void ReplyReader::feed(std::string_view bytes) {
    // Drop what earlier replies consumed before the buffer grows.
    if (start_ > 0 && (start_ >= 65536 || start_ == buf_.size())) {
        // The other offsets are never below start_, so shifting them by it cannot wrap.
        buf_.erase(0, start_);
        scan_ -= start_;
        line_start_ -= start_;
        start_ = 0;
    }
    buf_.append(bytes);
}

ClientError ReplyReader::end_of_stream() const { return response_error("incomplete response"); }

ClientResult<std::optional<Reply>> ReplyReader::next() {
    // A failure is final: the reader has lost its place among the lines, so later calls fail too.
    if (failed_) return response_error("invalid SMTP reply");
    while (scan_ < buf_.size()) {
        const std::size_t lf = buf_.find('\n', scan_);
        if (lf == std::string::npos) {
            // No line end yet: the next call resumes behind these bytes. The length is tested even
            // so, or a line that never ends could grow the buffer without limit.
            scan_ = buf_.size();
            if (scan_ - line_start_ > limits_.max_line) {
                failed_ = true;
                return response_error("SMTP response line too long");
            }
            break;
        }
        scan_ = lf + 1;
        if (scan_ - line_start_ > limits_.max_line) {
            failed_ = true;
            return response_error("SMTP response line too long");
        }
        if (scan_ - start_ > limits_.max_reply) {
            failed_ = true;
            return response_error("SMTP response too large");
        }
        std::string_view line(buf_.data() + line_start_, lf - line_start_);
        line_start_ = scan_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const bool shape = line.size() >= 3 && line[0] >= '2' && line[0] <= '5' && digit(line[1]) && digit(line[2]) &&
                           (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (!shape) {
            failed_ = true;
            return response_error("invalid SMTP reply");
        }
        const auto code = static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
        // All lines of one reply must carry the same code; "250-a" followed by "550 b" is refused.
        if (!partial_.lines.empty() && code != partial_.code) {
            failed_ = true;
            return response_error("invalid SMTP reply");
        }
        partial_.code = code;
        // A bare "250" or "250 " gives an empty line, so lines still has one entry per line
        // received.
        partial_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
        if (line.size() == 3 || line[3] == ' ') {
            Reply done = std::move(partial_);
            partial_ = Reply{};
            start_ = scan_;
            return std::optional<Reply>(std::move(done));
        }
    }
    // Counts the unfinished line as well, which the test inside the loop does not reach.
    if (scan_ - start_ > limits_.max_reply) {
        failed_ = true;
        return response_error("SMTP response too large");
    }
    return std::optional<Reply>{};
}

}  // namespace kavrin_core::smtp
