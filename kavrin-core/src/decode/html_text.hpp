#pragma once
// A plain rendering of an HTML body, for messages that have no text alternative.

#include <string>
#include <string_view>

namespace kavrin_core::decode {

// Tags removed; </p> and <br> become line breaks; head, style, script, template and comments
// dropped; white-space runs become one space; character references decoded.
std::string html_to_text(std::string_view html);

}  // namespace kavrin_core::decode
