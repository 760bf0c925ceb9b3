#pragma once
// The result of one finished IMAP command and the helpers that judge it.
//
//   Completion{untagged, text, code, status}            CompletionStatus::{Ok, No, Bad}
//   completion_from_reply(status, code, text, untagged)  OK/PREAUTH -> Ok, NO -> No, BAD/BYE -> Bad
//   response_text(c)          the reply's words without a leading bracketed code; "no details" when empty
//   response_code_name(c)     "TRYCREATE", "NONEXISTENT", ... (parsed code, else read from the text)
//   command_failed_error(c, "FETCH")          Ok -> c back; else Protocol "FETCH failed: {text}"
//   folder_command_error(c, folder, "SELECT") Ok; TRYCREATE/NONEXISTENT -> NotFound; else Protocol
//   Keep / KeepRule / UntaggedCollector   which untagged responses a running command keeps

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// What a running command does with one untagged response: drops it, keeps it, or keeps it as the
// latest of its slot (it takes the place of the one kept before, so a flood of one kind costs one
// record). A command keeps only what its reader looks at, so memory follows what is kept, not what
// the server sends.
struct Keep {
    enum class How { Drop, Each, Latest };
    How how = How::Each;
    unsigned slot = 0;  // Latest only
};
// nullptr keeps every response.
using KeepRule = Keep (*)(const ImapResponse&);

// For commands whose answer is the tagged reply alone.
Keep keep_none(const ImapResponse&);

// The untagged responses a command has kept so far, in arrival order (a Latest response stands
// where the first of its slot arrived).
class UntaggedCollector {
public:
    explicit UntaggedCollector(KeepRule rule = nullptr, std::vector<ImapResponse> kept = {});
    void offer(ImapResponse response);
    std::size_t size() const noexcept { return kept_.size(); }
    std::vector<ImapResponse> take() && noexcept { return std::move(kept_); }

private:
    KeepRule rule_;
    std::vector<ImapResponse> kept_;
    std::vector<std::pair<unsigned, std::size_t>> latest_;  // slot, index in kept_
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
