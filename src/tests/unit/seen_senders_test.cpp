// The senders of a listing reach the recent contacts through the blocking pool: the run time goes
// on while the file is written, and a failed write is logged without failing the listing.

#include <gtest/gtest.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "base/log.hpp"
#include "state/seen_senders.hpp"
#include "store/contacts.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;
using namespace std::chrono_literals;
using kavrin_core::MessageSummary;

// Only the address differs between the messages; name and date are the same for all, so a test can
// tell contacts apart by address alone.
std::vector<MessageSummary> page_from(const std::vector<std::string>& senders) {
    std::vector<MessageSummary> page;
    for (const auto& email : senders) {
        MessageSummary m;
        m.from = kavrin_core::Address{"Someone", email};
        m.date = "2024-03-01T10:00:00Z";
        page.push_back(std::move(m));
    }
    return page;
}

// The page is taken by value so that the coroutine frame owns it across the suspension. The state
// and the flag are references and must outlive the task; the flag turns true only once
// remember_senders has returned.
asio::awaitable<void> list_page(AppState& state, std::vector<MessageSummary> page, std::atomic<bool>& done) {
    co_await remember_senders(state, page);
    done = true;
}

class SeenSenders : public ::testing::Test {
protected:
    // The state is built from the folder and the pool's executor, so both must be declared before
    // it.
    SeenSenders() : state(load_store(dir.path()), "", AppServices{pool.get_executor(), nullptr, {}, nullptr}) {}
    // Joining here, before any member is destroyed, keeps a pool job from running on while the
    // state goes away.
    ~SeenSenders() override { pool.join(); }

    pelora_test::TempDir dir;
    asio::io_context io;
    asio::thread_pool pool{1};
    AppState state;
    std::atomic<bool> done{false};
};

TEST_F(SeenSenders, TheRunTimeGoesOnWhileThePoolWrites) {
    // With the pool's only thread held, nothing queued there can have run yet.
    std::promise<void> release;
    asio::post(pool, [held = release.get_future().share()] { held.wait(); });
    asio::co_spawn(io, list_page(state, page_from({"ann@example.org", "bob@example.org"}), done), asio::detached);
    bool other_ran = false;
    asio::post(io, [&] { other_ran = true; });
    // poll() runs what is ready and does not wait, so the listing gets as far as its wait for the
    // pool and the second handler still has its turn. A write done on this thread would show up in
    // the checks below.
    io.poll();
    EXPECT_TRUE(other_ran);
    EXPECT_FALSE(done);
    EXPECT_FALSE(std::filesystem::exists(dir / "contacts.json"));

    release.set_value();
    // The unfinished coroutine counts as work, so the context can go on without a restart. The ten
    // seconds are only a limit; the call returns once the work is done.
    io.run_for(10s);
    ASSERT_TRUE(done);
    auto on_disk = parse_contacts_file(pelora_test::read_file(dir / "contacts.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->size(), 2u);
    EXPECT_EQ(on_disk->at("bob@example.org").name, "Someone");
}

TEST_F(SeenSenders, AFailedWriteIsLoggedAndTheListingGoesOn) {
    // A folder in the way fails the write even for a user with full rights, whom a read-only mode
    // would not stop.
    std::filesystem::create_directory(dir / "contacts.json");  // the file cannot be replaced
    kavrin_core::log::Capture capture(*kavrin_core::log::Filter::parse("warn"));
    asio::co_spawn(io, list_page(state, page_from({"carol@example.org"}), done), asio::detached);
    io.run_for(10s);
    ASSERT_TRUE(done);
    {
        // The sender stays in the contacts held in memory although the file could not be written.
        std::lock_guard lock(state.store().contacts_lock);
        EXPECT_TRUE(state.store().contacts.count("carol@example.org"));
    }
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" WARN pelora_lib::store: contacts.json could not be written: "), std::string::npos)
        << lines[0];
}

}  // namespace
