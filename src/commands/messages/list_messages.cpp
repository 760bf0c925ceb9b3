/*
 * Answers one page of a folder's message summaries, with the page size bounded here and the
 * starting point passed on as before_uid. The senders on the page are remembered along the way.
 */
#include <algorithm>

#include "answers/answer_json.hpp"
#include "commands/handlers.hpp"
#include "state/seen_senders.hpp"
#include "state/mail_session.hpp"
#include "imap/client/messages.hpp"

namespace pelora_lib::commands {

namespace {
constexpr std::uint32_t kDefaultPage = 50;
constexpr std::uint32_t kMaxPage = 200;

// No limit gives 50, while 0 becomes 1 and 500 becomes 200.
std::uint32_t page_size(std::optional<std::uint32_t> limit) {
    if (!limit) return kDefaultPage;
    return std::clamp<std::uint32_t>(*limit, 1, kMaxPage);
}
}  // namespace

asio::awaitable<Answer> list_messages(CommandContext&, AppState& state, ListMessagesArgs args) {
    auto account = find_account(state, args.account_id);
    if (!account) co_return fail(account.error());

    const std::uint32_t size = page_size(args.limit);
    auto page = co_await with_mail_session(state, *account, [&](im::ImapSession& s) {
        return im::list_message_page(s, args.folder, args.before_uid, size);
    });
    if (!page.ok()) co_return fail(page.error());
    // Reads the page before the next line moves it into the JSON writer.
    co_await remember_senders(state, *page);
    co_return json_answer(summaries_to_json(std::move(*page)));
}

}  // namespace pelora_lib::commands
