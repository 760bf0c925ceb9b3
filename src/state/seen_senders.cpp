/*
 * Collects the addresses of listed or opened messages as sightings and hands each batch to the
 * blocking pool, where remember_contacts merges it and rewrites the contacts file. The sightings
 * are copied out of the messages before the call returns, so the caller may drop the messages; the
 * state's store must live until the pool job ends.
 */
#include "state/seen_senders.hpp"

#include "server/blocking.hpp"
#include "store/contacts.hpp"

namespace pelora_lib {

namespace {

SeenSender seen(const kavrin_core::Address& a, const std::string& date) { return {a.email, a.name, date}; }

asio::awaitable<void> nothing() { co_return; }
// Drops the job's bool, so both paths of remember_on_pool return the same awaitable type.
asio::awaitable<void> done(asio::awaitable<bool> pending) { co_await std::move(pending); }

// The merge waits for the contacts mutex and the write flushes to disk: neither belongs on a
// run-time worker. Not a coroutine: g++ 12 mishandles init-captures of a coroutine's own parameters.
asio::awaitable<void> remember_on_pool(AppState& state, std::vector<SeenSender> senders) {
    if (senders.empty()) return nothing();
    Store& store = state.store();
    return done(run_blocking<bool>(state.services().blocking, [&store, senders = std::move(senders)] {
        remember_contacts(store, senders);
        return true;
    }));
}

}  // namespace

asio::awaitable<void> remember_senders(AppState& state, const std::vector<kavrin_core::MessageSummary>& messages) {
    std::vector<SeenSender> senders;
    senders.reserve(messages.size());
    // A message without a From adds nothing, so the reserved size is only an upper bound.
    for (const auto& m : messages)
        if (m.from) senders.push_back(seen(*m.from, m.date));
    return remember_on_pool(state, std::move(senders));
}

asio::awaitable<void> remember_seen(AppState& state, std::vector<SeenSender> seen) {
    return remember_on_pool(state, std::move(seen));
}

asio::awaitable<void> remember_correspondents(AppState& state, const kavrin_core::MessageDetail& message) {
    std::vector<SeenSender> seen_list;
    if (message.from) seen_list.push_back(seen(*message.from, message.date));
    // Nothing is deduplicated here: a contact named in both To and Cc goes in twice, and the merge
    // raises its count by 2.
    for (const auto& a : message.to) seen_list.push_back(seen(a, message.date));
    for (const auto& a : message.cc) seen_list.push_back(seen(a, message.date));
    return remember_on_pool(state, std::move(seen_list));
}

}  // namespace pelora_lib
