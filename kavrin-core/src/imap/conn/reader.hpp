#pragma once
// The response reader, sans I/O: the socket is read straight into a ReadBuffer, the framer finds where
// one complete response ends (its line plus every literal it announces), the parser turns those bytes
// into an ImapResponse.
//
//   ReadBuffer buf{16384};                  // the connection's read_buf
//   ResponseFramer framer{max_len};         // min_frame_len lives here; default cap 1 GiB, of it
//                                           // at most 128 MiB of text outside literals
//   std::span<char> room = buf.prepare(n);  // at least n writable bytes at the end (may compact/grow)
//   ... read k bytes into room.data() ...; buf.commit(k);
//   Result<std::optional<ImapResponse>> r = read_imap_response(buf, framer, host);
//       error   : Network "response from {host} exceeds {n} bytes" (the cap, or the text bound when
//                 the lines of one response alone pass it) -> break the connection
//       nullopt : need more bytes (framer.min_frame_len() says how many must be buffered at least)
//       value   : one response, its bytes consumed from the front of buf
//   Growth as the engine does it: when buf.free_room() < 32 KiB, buf.prepare(clamp(64 KiB,
//   min_frame_len() - buf.size(), 64 MiB)). STARTTLS: buf.empty() after the go-ahead.
//   Lower pieces: framer.scan(bytes) -> Frame{NeedMore|Complete(end)|TooLarge};
//   parse_response(bytes) -> optional (strict RFC 3501 parse of one framed response);
//   parse_or_fallback(bytes, host) -> the record read_imap_response gives for framed bytes.
//
// Framing is resumable: each byte is examined once however the response arrives, literal contents are
// skipped by count, and consumed bytes are dropped by offset; the buffer is compacted only when room is
// needed and moving is cheaper than what was consumed. A literal of 64 KiB or more that is still
// arriving is moved out of the buffer into its own string as it comes (ExternalLiteral), so a message
// body is copied once and the read buffer stays small; the record comes out the same either way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "imap/conn/records.hpp"

namespace kavrin_core::imap {

inline constexpr std::size_t default_read_buffer_capacity = 16384;
inline constexpr std::uint64_t default_max_response_len = std::uint64_t{1} << 30;
// The bytes of one response outside its literals (its lines, line ends included). Only literals come
// near the cap. The longest real line is a SEARCH answer without ESEARCH: 10 million UIDs (what the
// search code still expands) of up to 11 bytes each make 110 MB. Others stay far below: a FETCH line
// with the BODYSTRUCTURE of a multipart of ten thousand parts is a few MB, LIST lines a few KiB. A
// line that never ends is refused here instead of being buffered up to the cap.
inline constexpr std::uint64_t default_max_response_text_len = std::uint64_t{128} << 20;
// A literal at least this long that is still arriving is moved out of the read buffer into its own
// string as it arrives, so a large message body is copied once and the read buffer stays small.
inline constexpr std::size_t default_literal_sink_min = 64 * 1024;

class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t capacity = default_read_buffer_capacity);

    // Unconsumed bytes, oldest first.
    std::string_view data() const noexcept { return {buf_.get() + start_, end_ - start_}; }
    std::size_t size() const noexcept { return end_ - start_; }
    bool empty() const noexcept { return end_ == start_; }
    std::size_t capacity() const noexcept { return cap_; }
    // Room that can be filled without moving or growing.
    std::size_t free_room() const noexcept { return cap_ - end_; }

    // Writable room of at least min_room bytes after the data (compacts or grows as needed).
    std::span<char> prepare(std::size_t min_room);
    void commit(std::size_t n) noexcept;
    void consume(std::size_t n) noexcept;
    // Appends bytes (tests, fuzzing and benchmarks).
    void append(std::string_view bytes);
    // Removes count bytes at offset (from the front of data()), moving what follows them.
    void erase(std::size_t offset, std::size_t count) noexcept;

private:
    std::unique_ptr<char[]> buf_;
    std::size_t cap_ = 0;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

// The contents of a literal kept outside the read buffer; offset is where they stand in the response.
struct ExternalLiteral {
    std::size_t offset = 0;
    Bytes data;
};

struct Frame {
    enum class Status { NeedMore, Complete, TooLarge };
    Status status = Status::NeedMore;
    std::size_t end = 0;     // Complete: the response is bytes [0, end) of what was scanned
    std::uint64_t limit = 0;  // TooLarge: the bound that was passed
};

class ResponseFramer {
public:
    // literal_sink_min 0: literals always stay in the buffer (scan() can then be used on its own).
    // The text bound never exceeds the cap.
    explicit ResponseFramer(std::uint64_t max_response_len = default_max_response_len,
                            std::size_t literal_sink_min = default_literal_sink_min,
                            std::uint64_t max_text_len = default_max_response_text_len) noexcept
        : max_len_(max_response_len), max_text_(std::min(max_text_len, max_response_len)),
          sink_min_(literal_sink_min) {}

    // bytes: the unconsumed buffer, the response starting at offset 0. The same prefix must be passed
    // again after NeedMore (with more bytes behind it); after Complete the framer is ready for the next
    // response, which starts at the returned end. While a literal is being sunk, drain() must run
    // before each scan (read_imap_response does both).
    Frame scan(std::string_view bytes);
    // Moves the arrived bytes of a sinking literal out of the buffer.
    void drain(ReadBuffer& buf);
    bool sinking() const noexcept { return sink_remaining_ != 0; }
    // The literals moved out of the response that scan() last completed.
    std::vector<ExternalLiteral> take_externals() noexcept;

    // The buffered length below which no complete response can be present; 0 after a response.
    std::size_t min_frame_len() const noexcept { return min_frame_len_; }
    std::uint64_t max_response_len() const noexcept { return max_len_; }
    std::uint64_t max_text_len() const noexcept { return max_text_; }
    // Forget a partly framed response; needed whenever the buffer is emptied by other means.
    void reset() noexcept;

private:
    std::uint64_t max_len_;
    std::uint64_t max_text_;
    std::size_t sink_min_;
    std::size_t pos_ = 0;         // next byte to examine
    std::size_t line_start_ = 0;  // start of the line being scanned
    std::size_t min_frame_len_ = 0;
    std::uint64_t external_len_ = 0;  // response bytes moved out of the buffer
    std::uint64_t text_len_ = 0;      // bytes of the response's finished lines
    std::size_t sink_remaining_ = 0;
    std::vector<ExternalLiteral> externals_;
};

// Strict parse of one framed response; nullopt unless the whole input is one valid response.
// externals: literal contents cut out of bytes (moved into the record on success).
std::optional<ImapResponse> parse_response(std::string_view bytes,
                                           std::vector<ExternalLiteral>* externals = nullptr);
// The parse, else the fall-back record (Continuation, Tagged or Raw); logs the unparsed bytes at DEBUG.
ImapResponse parse_or_fallback(std::string_view bytes, std::string_view host,
                               std::vector<ExternalLiteral>* externals = nullptr);

Result<std::optional<ImapResponse>> read_imap_response(ReadBuffer& buf, ResponseFramer& framer,
                                                       std::string_view host);

}  // namespace kavrin_core::imap
