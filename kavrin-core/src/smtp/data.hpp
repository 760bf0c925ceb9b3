#pragma once
// The message as DATA sends it (RFC 5321 4.5.2): a "." at the start of a line doubled, a CRLF added
// when the message does not end with one, then ".\r\n". Produced in chunks, so a large message is
// never copied whole.
//
//   DataWriter w(message);
//   std::string chunk;
//   while (w.next(chunk, 65536)) send(chunk);

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrin_core::smtp {

class DataWriter {
public:
    explicit DataWriter(std::string_view message) : message_(message) {}
    // Fills chunk with the wire form of at most max_input bytes of the message (and the ending once
    // the message is used up). False when everything has been given out.
    bool next(std::string& chunk, std::size_t max_input);

private:
    std::string_view message_;
    std::size_t pos_ = 0;
    bool line_start_ = true;
    bool ended_ = false;
};

// The whole wire form at once (tests).
std::string dot_stuffed(std::string_view message);

}  // namespace kavrin_core::smtp
