#pragma once
// Reading the server's BODYSTRUCTURE and ENVELOPE: parameters, encodings, the preview part,
// ENVELOPE addresses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/models.hpp"
#include "decode/params.hpp"
#include "decode/transfer.hpp"
#include "mail/body_structure.hpp"

namespace kavrin_core::decode {

struct TextPartRef {
    std::string section;  // "1", "1.2", or "TEXT" for a single-part message
    std::optional<std::string> charset;
    bool is_html = false;
    TransferEncoding encoding = TransferEncoding::Other;
    bool operator==(const TextPartRef&) const = default;
};

TransferEncoding body_part_transfer_encoding(const mail::BodyStructure& part);
std::string body_part_mime_type(const mail::BodyStructure& part);
std::optional<std::string> body_param_value(const mail::BodyStructure& part, std::string_view name);
std::optional<std::string> disposition_filename(const mail::BodyStructure& part);
inline std::optional<std::string> disposition_param_value(const mail::BodyStructure& part) {
    return disposition_filename(part);
}
std::optional<std::string> find_charset_param(const mail::BodyStructure& structure);

std::optional<TextPartRef> choose_text_part(const mail::BodyStructure& part, std::string_view section,
                                            std::string_view wanted_subtype);
std::optional<TextPartRef> find_text_parts(const mail::BodyStructure& part, std::string_view prefix,
                                           std::string_view wanted_subtype);
// The summary's preview part: any text/plain (depth first) before any text/html.
std::optional<TextPartRef> choose_preview_part(const mail::BodyStructure& structure);
// How many bytes of that part the summary fetch reads.
std::size_t preview_fetch_size(const TextPartRef& part) noexcept;
std::string preview_text(std::string_view bytes, const TextPartRef& part);

std::optional<Address> envelope_address(const mail::EnvelopeAddress& a, std::optional<std::string_view> hint);
std::vector<Address> envelope_address_list(mail::EnvelopeAddresses list,
                                           std::optional<std::string_view> hint);

}  // namespace kavrin_core::decode
