/*
 * Lower-cases UTF-8 text by decoding it to UTF-16, applying ICU's locale-independent mappings and
 * encoding the result again.
 */
#include "store/lowercase.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace pelora_lib {

std::string unicode_lowercase(std::string_view utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace pelora_lib
