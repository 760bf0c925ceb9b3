#pragma once
// The result of one finished IMAP command and the helpers that judge it.
//
//   Completion{untagged, text, code, status}            CompletionStatus::{Ok, No, Bad}
//   completion_from_reply(status, code, text, untagged)  OK/PREAUTH -> Ok, NO -> No, BAD/BYE -> Bad
//   response_text(c)          the reply's words without a leading bracketed code; "no details" when empty
//   response_code_name(c)     "TRYCREATE", "NONEXISTENT", ... (parsed code, else read from the text)
//   command_failed_error(c, "FETCH")          Ok -> c back; else Protocol "FETCH failed: {text}"
//   folder_command_error(c, folder, "SELECT") Ok; TRYCREATE/NONEXISTENT -> NotFound; else Protocol

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "imap/conn/records.hpp"

namespace kavrin_core::imap {

enum class CompletionStatus { Ok = 0, No = 1, Bad = 2 };

struct Completion {
    std::vector<ImapResponse> untagged;  // arrival order
    std::string text;                    // empty when the reply carried none
    std::optional<ResponseCode> code;
    CompletionStatus status = CompletionStatus::Ok;
};

CompletionStatus completion_status_of(ResponseStatus status) noexcept;

Completion completion_from_reply(ResponseStatus status, std::optional<ResponseCode> code,
                                 std::optional<std::string> text, std::vector<ImapResponse> untagged);

std::string response_text(const Completion& completion);
std::optional<std::string> response_code_name(const Completion& completion);
// The fixed name of a parsed code ("OTHER" for HighestModSeq and the metadata codes).
std::string_view response_code_kind_name(ResponseCode::Kind kind) noexcept;

Result<Completion> command_failed_error(Completion completion, std::string_view command);
Status folder_command_error(Completion completion, std::string_view folder, std::string_view command);

}  // namespace kavrin_core::imap
