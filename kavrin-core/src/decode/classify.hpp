/*
 * Declares judgements that work from header fields, parameters or the part tree alone, so no body
 * needs decoding for them.
 */
#pragma once
// The summary's judgements: bulk mail, automated senders, importance, S/MIME state, attachments.

#include <optional>
#include <string_view>
#include <vector>

#include "decode/header.hpp"
#include "decode/models.hpp"
#include "decode/params.hpp"
#include "mail/body_structure.hpp"

namespace kavrin_core::decode {

bool is_bulk_by_headers(const std::vector<HeaderField>& fields, const std::optional<Address>& from);
bool is_automated_sender(std::string_view email);
Importance importance_from_headers(const std::vector<HeaderField>& fields);
// mime_type must be in lower case, as it is compared exactly.
std::optional<SmimeState> classify_signed_part(std::string_view mime_type, ParamSpan content_params,
                                               ParamSpan disposition_params);
// Pass top as true for the outermost part only; the recursion passes false for children.
bool structure_has_attachments(const mail::BodyStructure& part, bool in_related, bool top);
inline bool has_attachment_parts(const mail::BodyStructure& part, bool in_related, bool top) {
    return structure_has_attachments(part, in_related, top);
}

}  // namespace kavrin_core::decode
