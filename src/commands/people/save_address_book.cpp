#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "commands/handlers.hpp"
#include "commands/people/people.hpp"
#include "server/blocking.hpp"
#include "store/atomic_file.hpp"
#include "store/records.hpp"

namespace pelora_lib::commands {

asio::awaitable<Answer> save_address_book(CommandContext& ctx, AppState& state, SaveAddressBookArgs args) {
    namespace kj = kavrin_core::json;
    if (!is_address_book(args.book))
        co_return fail(command_error("badRequest", "The address book must have a people list and a groups list"));
    // the file is read back at start-up by the strict reader: nothing deeper than it takes
    if (json_nesting_depth(args.book) > kj::max_depth)
        co_return fail(command_error("badRequest",
                                     fmt::format("The address book is nested more than {} levels deep", kj::max_depth)));
    std::string text = kj::dump(args.book);
    if (text.size() > kMaxAddressBookBytes)
        co_return fail(command_error("tooLarge", "The address book is too large"));

    // The lock is held across the write, on the one pool thread that takes and releases it: the
    // book in memory is always the one on disk.
    Store& store = state.store();
    nlohmann::json& book = args.book;
    CommandResult<void> saved = co_await run_blocking<CommandResult<void>>(ctx.app().blocking, [&store, &book, &text] {
        std::lock_guard lock(store.address_book_lock);
        auto written = write_file_atomically(store.data_dir / "address_book.json", address_book_file_text(book));
        if (written.ok()) set_address_book(store, std::move(book), std::move(text));
        return written;
    });
    if (!saved.ok()) co_return fail(saved.error());
    co_return null_answer();
}

}  // namespace pelora_lib::commands
