/*
 * Answers with the address book text held in memory, copied under its lock and sent after the
 * release.
 */
#include "commands/handlers.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> get_address_book(CommandContext&, AppState& state, NoArgs) {
    std::string text;
    {
        std::lock_guard lock(state.store().address_book_lock);
        text = state.store().address_book_text;
    }
    co_return json_answer(std::move(text));
}

}  // namespace pelora_lib::commands
