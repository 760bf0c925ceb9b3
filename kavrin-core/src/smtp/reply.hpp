#pragma once
// The reply reader, sans I/O: received bytes go in, whole replies (RFC 5321 4.2: "250-first",
// "250 last") come out. Each byte is examined once however the reply arrives; LF alone ends a line too.
//
//   ReplyReader r;                       // caps: 1000 bytes a line, 100000 bytes a reply
//   r.feed(bytes);                       // what one read gave
//   ClientResult<std::optional<Reply>> got = r.next();
//       error   : "response error: SMTP response line too long" / "SMTP response too large" /
//                 "invalid SMTP reply" -> the connection cannot go on
//       nullopt : need more bytes
//       value   : one reply, its bytes consumed
//   r.buffered()          bytes received after the last reply taken (STARTTLS wants none)
//   r.end_of_stream()     the error for a connection that closed: "incomplete response"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/error.hpp"

namespace kavrin_core::smtp {

struct Reply {
    std::uint16_t code = 0;
    std::vector<std::string> lines;  // the text of each line after "ddd-" or "ddd ", line end removed

    int klass() const noexcept { return code / 100; }
    // The lines joined by single spaces, as error texts show them (invalid UTF-8 replaced).
    std::string text() const;
    bool operator==(const Reply&) const = default;
};

struct ReplyLimits {
    std::size_t max_line = 1000;     // bytes, line end included
    std::size_t max_reply = 100000;  // bytes of all lines of one reply
};

class ReplyReader {
public:
    explicit ReplyReader(ReplyLimits limits = {}) : limits_(limits) {}

    void feed(std::string_view bytes);
    ClientResult<std::optional<Reply>> next();
    std::size_t buffered() const noexcept { return buf_.size() - start_; }
    ClientError end_of_stream() const;

private:
    ReplyLimits limits_;
    std::string buf_;
    std::size_t start_ = 0;  // first byte of the reply in progress
    std::size_t scan_ = 0;   // first byte not looked at yet
    std::size_t line_start_ = 0;
    Reply partial_;
    bool failed_ = false;
};

}  // namespace kavrin_core::smtp
