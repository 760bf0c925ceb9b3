#pragma once
// Content transfer encodings, undone leniently: malformed input decodes as far as it can, never fails.

#include <string>
#include <string_view>

namespace kavrin_core::decode {

enum class TransferEncoding : int { Other = 0, Base64 = 1, QuotedPrintable = 2 };

// Bytes in, bytes out (std::string as a byte container).
std::string decode_transfer_encoding(TransferEncoding encoding, std::string_view input);
// Standard and URL-safe alphabets mixed; garbage skipped; "=" closes a group early.
std::string decode_base64_lenient(std::string_view input);
std::string decode_quoted_printable(std::string_view input);
// Length of decode_base64_lenient's result without building it.
std::size_t base64_lenient_decoded_size(std::string_view input) noexcept;
// The same without the wide vector path a processor may offer, so that tests reach both.
std::size_t base64_lenient_decoded_size_narrow(std::string_view input) noexcept;

}  // namespace kavrin_core::decode
