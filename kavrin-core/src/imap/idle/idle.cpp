// The end of an IDLE command.
#include "imap/idle/idle.hpp"

#include "imap/conn/execution.hpp"

namespace kavrin_core::imap {

bool idle_responses_changed(const std::vector<ImapResponse>& responses, std::optional<std::uint32_t>& exists,
                            bool changed) {
    for (const ImapResponse& r : responses) {
        if (std::holds_alternative<Expunge>(r)) {
            changed = true;
            if (exists && *exists > 0) --*exists;
        } else if (std::holds_alternative<Vanished>(r) || std::holds_alternative<Fetch>(r)) {
            changed = true;
        } else if (const auto* md = std::get_if<MailboxData>(&r)) {
            if (const auto* e = std::get_if<MailboxExists>(&md->datum)) {
                if (!exists || *exists != e->count) changed = true;
                exists = e->count;
            }
        }
    }
    return changed;
}

namespace {

// What idle_responses_changed reads: expunges and counts in order, one of each other change.
Keep keep_idle_changes(const ImapResponse& r) {
    if (std::holds_alternative<Expunge>(r)) return {Keep::How::Each};
    if (std::holds_alternative<Vanished>(r)) return {Keep::How::Latest, 0};
    if (std::holds_alternative<Fetch>(r)) return {Keep::How::Latest, 1};
    const auto* md = std::get_if<MailboxData>(&r);
    return {md && std::holds_alternative<MailboxExists>(md->datum) ? Keep::How::Each : Keep::How::Drop};
}

}  // namespace

asio::awaitable<Result<IdleOutcome>> idle_done(IdleConnection& idle, std::string tag, bool changed) {
    idle.state = IdleInterrupted{};
    KC_CO_TRY_VOID(co_await write_with_deadline(idle.connection, "DONE\r\n"));
    KC_CO_TRY(Completion c, co_await await_completion(idle.connection, std::move(tag), {}, keep_idle_changes));
    changed = idle_responses_changed(c.untagged, idle.exists, changed);
    idle.state = IdleNotIdling{};
    co_return changed ? IdleOutcome::Changed : IdleOutcome::Unchanged;
}

}  // namespace kavrin_core::imap
