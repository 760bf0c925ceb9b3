#pragma once
// The one-line preview of a message list: a forward-only HTML stripper of our own, character
// references, invisible characters removed, white space collapsed, at most 180 characters.

#include <optional>
#include <string>
#include <string_view>

#include "decode/transfer.hpp"

namespace kavrin_core::decode {

std::string clean_preview_text(std::string_view text);
void decode_html_entities(std::string& out, std::string_view input);
inline void append_html_text(std::string& out, std::string_view input) { decode_html_entities(out, input); }
std::string html_to_preview_text(std::string_view html);
// The preview of the first bytes of a fetched text section.
std::string preview_from_section(std::string_view bytes, std::optional<std::string_view> charset, bool is_html,
                                 TransferEncoding encoding);

}  // namespace kavrin_core::decode
