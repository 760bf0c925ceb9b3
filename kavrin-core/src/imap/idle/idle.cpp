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

asio::awaitable<Result<IdleOutcome>> idle_done(IdleConnection& idle, std::string tag, bool changed) {
    idle.state = IdleInterrupted{};
    KC_CO_TRY_VOID(co_await write_with_deadline(idle.connection, "DONE\r\n"));
    KC_CO_TRY(Completion c, co_await await_completion(idle.connection, std::move(tag), {}));
    changed = idle_responses_changed(c.untagged, idle.exists, changed);
    idle.state = IdleNotIdling{};
    co_return changed ? IdleOutcome::Changed : IdleOutcome::Unchanged;
}

}  // namespace kavrin_core::imap
