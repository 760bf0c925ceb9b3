#pragma once
// The html and text of an opened message, its inline images as data: URLs, and what is left
// over as attachments.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/mime.hpp"
#include "decode/models.hpp"

namespace kavrin_core::decode {

// One crafted message must not make the html grow without bound: embedding stops here and
// later references stay as written.
inline constexpr std::size_t kMaxEmbeddedBytes = 32u << 20;

struct MessageBodies {
    std::optional<std::string> html, text;
    // Only when asked for, in place of text: the one text part, a view of the message's own bytes, so the
    // message's owner can hand them over instead of copying a large text.
    std::optional<std::string_view> text_as_it_stands;
    std::vector<Attachment> attachments;
};

MessageBodies build_bodies(const ParsedMessage& message, std::size_t max_embedded_bytes = kMaxEmbeddedBytes,
                           bool text_as_it_stands = false);
// The part of an HTML piece that leaves the tokenizer outside every tag, comment and raw-text element:
// an unfinished one at the end is cut off, so a piece cannot swallow the piece after it.
std::string_view closed_html(std::string_view html);
// A plain-text piece inside an HTML rendition.
std::string text_to_html(std::string_view text);

}  // namespace kavrin_core::decode
