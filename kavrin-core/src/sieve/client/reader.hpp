#pragma once
// The ManageSieve response reader, sans I/O: bytes go into a SieveInput, the reader turns them into
// items (strings, literals, atoms, parentheses, line ends), lines and one final OK/NO/BYE reply.
//
//   SieveInput in;                          // the session's input buffer and byte counters
//   SieveResponseReader reader;             // resumable: every byte is examined once
//   std::span<char> room = in.prepare();    // compacts; at most kSieveReadChunk writable bytes
//   ... read k bytes into room ...; KC_TRY_VOID(in.commit(k));   // fails past the response limit
//   Result<std::optional<SieveResponse>> r = reader.next(in);
//       error   : a limit passed or a malformed literal (kind Protocol); the stream is mid-response
//       nullopt : every buffered byte was used; read more
//       value   : one response; bytes after it stay in `in` for the next one
// Tests feed in.append(bytes) one byte at a time. The response byte count restarts at the first
// next() of each response with the bytes already buffered, as the limit counts them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavrin_core::sieve {

inline constexpr std::size_t kSieveReadChunk = 8192;
inline constexpr std::size_t kSieveInitialBuffer = 4096;
inline constexpr std::size_t kMaxSieveString = 4194304;
inline constexpr std::size_t kMaxSieveLiteral = 4194304;
inline constexpr std::size_t kMaxSieveAtom = 1024;
inline constexpr std::size_t kMaxSieveLineItems = 1000;  // after the first item of a line
inline constexpr std::size_t kMaxSieveDataLines = 1000;
inline constexpr std::uint64_t kMaxSieveResponse = 16777216;

struct SieveItem {
    enum class Kind { String, Atom, Open, Close, EndOfLine };
    Kind kind = Kind::EndOfLine;
    std::string text;  // String and Atom: UTF-8, invalid sequences as U+FFFD
    bool operator==(const SieveItem&) const = default;
};

using SieveLine = std::vector<SieveItem>;  // without its end of line

enum class SieveStatus { Ok, No, Bye };

struct SieveResponse {
    std::vector<SieveLine> lines;    // data lines before the final line
    SieveStatus status = SieveStatus::Ok;
    std::optional<std::string> code;  // response code name, ASCII upper case
    std::string text;
    bool operator==(const SieveResponse&) const = default;
};

class SieveInput {
public:
    SieveInput() { buf_.reserve(kSieveInitialBuffer); }

    std::string_view unconsumed() const noexcept {
        return std::string_view(buf_).substr(pos_, buf_.size() - room_ - pos_);
    }
    bool empty() const noexcept { return pos_ + room_ == buf_.size(); }
    void consume(std::size_t n) noexcept { pos_ += n; }

    // Drops the consumed bytes and gives room for one read.
    std::span<char> prepare(std::size_t n = kSieveReadChunk);
    // Counts the bytes read into prepare()'s room; past the response limit they are dropped and
    // the read fails with "the server sent an oversized response".
    Status commit(std::size_t n);
    // prepare and commit in one (tests, fuzzing).
    Status append(std::string_view bytes);

    void begin_response() noexcept { response_bytes_ = buf_.size() - room_ - pos_; }
    std::uint64_t response_bytes() const noexcept { return response_bytes_; }
    std::uint64_t total_bytes() const noexcept { return total_bytes_; }

private:
    std::string buf_;
    std::size_t pos_ = 0;
    std::size_t room_ = 0;  // bytes at the end of buf_ handed out by prepare()
    std::uint64_t response_bytes_ = 0;
    std::uint64_t total_bytes_ = 0;
};

class SieveResponseReader {
public:
    Result<std::optional<SieveResponse>> next(SieveInput& in);
    // True between responses (nothing of a response has been read).
    bool idle() const noexcept { return !started_; }
    // Forgets a partly read response.
    void reset() noexcept { *this = SieveResponseReader(); }

private:
    enum class Lex { Between, Quoted, QuotedEscape, LiteralCount, LiteralEol, LiteralLf, LiteralBody, Atom };

    // Lexes buffered bytes into one item; false when the buffer ran out first.
    Result<bool> lex(SieveInput& in);
    Status take(SieveItem item);
    SieveResponse finish();

    bool started_ = false;
    Lex lex_ = Lex::Between;
    std::string text_;  // bytes of the item being read
    std::uint64_t literal_len_ = 0;
    bool literal_digits_ = false;
    bool literal_overflow_ = false;
    bool pending_lf_ = false;  // a line ended with CR as the last buffered byte
    std::optional<SieveItem> item_;

    bool at_line_start_ = true;
    bool final_line_ = false;
    SieveLine line_;
    std::size_t line_items_ = 0;  // after the first item
    SieveResponse response_;
    bool done_ = false;
};

// The text of a response code or reply line: string and atom texts joined by one blank.
std::string sieve_items_text(std::span<const SieveItem> items);

}  // namespace kavrin_core::sieve
