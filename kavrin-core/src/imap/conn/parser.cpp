#include "imap/conn/reader.hpp"

namespace kavrin_core::imap {

std::optional<ImapResponse> parse_response(std::string_view) { return std::nullopt; }

}  // namespace kavrin_core::imap
