/*
 * Turns a message into the bytes sent after DATA, chunk by chunk, doubling dots that start a line;
 * position and line state survive between calls, so chunks may split lines anywhere.
 */
#include "smtp/data.hpp"

namespace kavrin_core::smtp {

bool DataWriter::next(std::string& chunk, std::size_t max_input) {
    chunk.clear();
    if (ended_) return false;
    const std::size_t end = std::min(message_.size(), pos_ + max_input);
    chunk.reserve(end - pos_ + 8);
    for (; pos_ < end; ++pos_) {
        const char c = message_[pos_];
        if (line_start_ && c == '.') chunk.push_back('.');
        chunk.push_back(c);
        line_start_ = c == '\n';
    }
    if (pos_ == message_.size()) {
        // A final CRLF is reused: "hi\r\n" gains ".\r\n", while "hi" gains "\r\n.\r\n".
        if (!(message_.size() >= 2 && message_.substr(message_.size() - 2) == "\r\n")) chunk.append("\r\n");
        chunk.append(".\r\n");
        ended_ = true;
    }
    return true;
}

std::string dot_stuffed(std::string_view message) {
    DataWriter w(message);
    std::string out, chunk;
    while (w.next(chunk, 1 << 20)) out += chunk;
    return out;
}

}  // namespace kavrin_core::smtp
