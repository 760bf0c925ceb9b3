#include "base/json_reader.hpp"
#include "commands/handlers.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> get_address_book(CommandContext&, AppState& state, NoArgs) {
    nlohmann::json book;
    {
        std::lock_guard lock(state.store().address_book_lock);
        book = state.store().address_book;
    }
    co_return json_answer(kavrin_core::json::dump(book));
}

}  // namespace pelora_lib::commands
