// snooze_messages: moves messages into the snoozed folder with their wake time as a keyword.
#include "commands/handlers.hpp"
#include "state/mail_session.hpp"
#include "snooze/snooze.hpp"

namespace pelora_lib::commands {

namespace sz = kavrin_core::snooze;

asio::awaitable<Answer> snooze_messages(CommandContext&, AppState& state, SnoozeMessagesArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());
    auto minutes = sz::snooze_minutes(args.until);
    if (!minutes.ok()) co_return fail(command_error_from_core(std::move(minutes).error()));

    HeldSlot held = co_await account_session_slot(state, account->id);
    bool retried = false;
    for (;;) {
        if (held.session() == nullptr) {
            auto filled = co_await fill_session(state, *account, held);
            if (!filled.ok()) co_return fail(filled.error());
        }
        sz::SnoozeProgress progress;
        auto snoozed = co_await sz::snooze_uids(*held.session(), args.folder, args.uids, *minutes, &progress);
        if (snoozed.ok()) break;
        // Once the move has begun a rerun finds nothing left to snooze: only earlier failures retry.
        if (snoozed.error().kind == kavrin_core::ErrorKind::Network && !retried && !progress.moving) {
            held.take_session().reset();
            retried = true;
            continue;
        }
        co_return fail(command_error_from_core(std::move(snoozed).error()));
    }
    held.release();
    forget_folder_list(state, account->id);
    co_return null_answer();
}

}  // namespace pelora_lib::commands
