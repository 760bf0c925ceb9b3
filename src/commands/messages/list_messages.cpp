#include <algorithm>

#include "commands/answer_json.hpp"
#include "commands/handlers.hpp"
#include "commands/mail_answers.hpp"
#include "commands/messages/seen_senders.hpp"
#include "commands/session.hpp"
#include "imap/client/messages.hpp"
#include "store/accessors.hpp"

namespace pelora_lib::commands {

namespace {
constexpr std::uint32_t kDefaultPage = 50;
constexpr std::uint32_t kMaxPage = 200;

std::uint32_t page_size(std::optional<std::uint32_t> limit) {
    if (!limit) return kDefaultPage;
    return std::clamp<std::uint32_t>(*limit, 1, kMaxPage);
}
}  // namespace

asio::awaitable<Answer> list_messages(CommandContext& ctx) {
    auto account_id = ctx.arg<std::string>("accountId");
    if (!account_id) co_return account_id.failure();
    auto folder = ctx.arg<std::string>("folder");
    if (!folder) co_return folder.failure();
    auto before_uid = ctx.optional_arg<std::uint32_t>("beforeUid");
    if (!before_uid) co_return before_uid.failure();
    auto limit = ctx.optional_arg<std::uint32_t>("limit");
    if (!limit) co_return limit.failure();
    auto state = app_state(ctx);
    if (!state) co_return no_state(ctx);
    auto account = account_by_id(state->store(), *account_id);
    if (!account) co_return fail(unknown_account_error());

    const std::uint32_t size = page_size(*limit);
    auto page = co_await with_mail_session(*state, *account, [&](im::ImapSession& s) {
        return im::list_message_page(s, *folder, *before_uid, size);
    });
    if (!page.ok()) co_return fail(page.error());
    co_await remember_senders(*state, *page);
    co_return json_text_answer(summaries_to_json(std::move(*page)));
}

}  // namespace pelora_lib::commands
