/*
 * Condenses the tagged reply of a command into a Completion, turns failed ones into errors, and
 * filters the untagged responses that arrive meanwhile. UntaggedCollector asks the command's
 * KeepRule about each response, and the list it holds can become the untagged part of a
 * Completion. The two error helpers then pass success through or word the failure from the reply
 * text, and the folder variant also looks at the response code.
 */
#include "imap/conn/completion.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace kavrin_core::imap {

// A BYE counts as a failed command, and PREAUTH as success. The return after the switch covers
// values outside the enum.
CompletionStatus completion_status_of(ResponseStatus status) noexcept {
    switch (status) {
        case ResponseStatus::Ok:
        case ResponseStatus::PreAuth: return CompletionStatus::Ok;
        case ResponseStatus::No: return CompletionStatus::No;
        case ResponseStatus::Bad:
        case ResponseStatus::Bye: return CompletionStatus::Bad;
    }
    return CompletionStatus::Bad;
}

Completion completion_from_reply(ResponseStatus status, std::optional<ResponseCode> code,
                                 std::optional<std::string> text, std::vector<ImapResponse> untagged) {
    Completion c;
    c.untagged = std::move(untagged);
    c.text = text ? std::move(*text) : std::string();
    c.code = std::move(code);
    c.status = completion_status_of(status);
    return c;
}

std::string response_text(const Completion& completion) {
    std::string_view t = text::trim(completion.text);
    // "[TRYCREATE] No such box" becomes "No such box". A bracket that is never closed is left in
    // the text, and a reply holding nothing but a code ends as "no details".
    if (!t.empty() && t.front() == '[') {
        auto close = t.find(']', 1);
        if (close != std::string_view::npos) t = text::trim(t.substr(close + 1));
    }
    if (t.empty()) return "no details";
    return std::string(t);
}

// The names are string literals, so the returned view stays valid. There is no default case; a new
// Kind falls through to "OTHER" below.
std::string_view response_code_kind_name(ResponseCode::Kind kind) noexcept {
    using K = ResponseCode::Kind;
    switch (kind) {
        case K::Alert: return "ALERT";
        case K::BadCharset: return "BADCHARSET";
        case K::Capabilities: return "CAPABILITY";
        case K::Parse: return "PARSE";
        case K::PermanentFlags: return "PERMANENTFLAGS";
        case K::ReadOnly: return "READ-ONLY";
        case K::ReadWrite: return "READ-WRITE";
        case K::TryCreate: return "TRYCREATE";
        case K::UidNext: return "UIDNEXT";
        case K::UidValidity: return "UIDVALIDITY";
        case K::Unseen: return "UNSEEN";
        case K::AppendUid: return "APPENDUID";
        case K::CopyUid: return "COPYUID";
        case K::UidNotSticky: return "UIDNOTSTICKY";
        case K::HighestModSeq:
        case K::MetadataLongEntries:
        case K::MetadataMaxSize:
        case K::MetadataTooMany:
        case K::MetadataNoPrivate: return "OTHER";
    }
    return "OTHER";
}

// A parsed code wins, even when its name is just "OTHER". Otherwise the name is read from the
// text, so codes without a Kind, such as NONEXISTENT, can still be recognised.
std::optional<std::string> response_code_name(const Completion& completion) {
    if (completion.code) return std::string(response_code_kind_name(completion.code->kind));
    std::string_view t = text::trim_start(completion.text);
    if (t.empty() || t.front() != '[') return std::nullopt;
    t.remove_prefix(1);
    // Stops at a space as well, so arguments are left out: "[badcharset (UTF-8)]" gives
    // "BADCHARSET".
    auto stop = t.find_first_of("] ");
    if (stop == std::string_view::npos) return std::nullopt;
    return text::ascii_uppercase(t.substr(0, stop));
}

Result<Completion> command_failed_error(Completion completion, std::string_view command) {
    if (completion.status == CompletionStatus::Ok) return completion;
    return CoreError::protocol(fmt::format("{} failed: {}", command, response_text(completion)));
}

Status folder_command_error(Completion completion, std::string_view folder, std::string_view command) {
    if (completion.status == CompletionStatus::Ok) return {};
    auto name = response_code_name(completion);
    // The folder is reported as not found on either code; other failures keep the server's words.
    if (name && (*name == "TRYCREATE" || *name == "NONEXISTENT"))
        return CoreError::not_found(fmt::format("folder \"{}\" not found", folder));
    return CoreError::protocol(fmt::format("{} failed: {}", command, response_text(completion)));
}

Keep keep_none(const ImapResponse&) { return {Keep::How::Drop}; }

// Responses passed in as kept are not entered in latest_, so a later Latest response is appended
// rather than replacing one of them.
UntaggedCollector::UntaggedCollector(KeepRule rule, std::vector<ImapResponse> kept)
    : rule_(rule), kept_(std::move(kept)) {}

void UntaggedCollector::offer(ImapResponse response) {
    const Keep k = rule_ ? rule_(response) : Keep{};
    switch (k.how) {
        case Keep::How::Drop: return;
        case Keep::How::Each: kept_.push_back(std::move(response)); return;
        case Keep::How::Latest: break;
    }
    for (const auto& [slot, at] : latest_) {
        if (slot == k.slot) {
            // Overwrites in place, so kept_ does not grow and the indexes stored in latest_ stay
            // valid.
            kept_[at] = std::move(response);
            return;
        }
    }
    // size() is read before the push, which makes it the index the response is about to get.
    latest_.emplace_back(k.slot, kept_.size());
    kept_.push_back(std::move(response));
}

}  // namespace kavrin_core::imap
