#pragma once
// The correspondents a listing or an opened message teaches the recent contacts.

#include <vector>

#include <asio/awaitable.hpp>

#include "decode/models.hpp"
#include "state/app_state.hpp"
#include "store/contacts.hpp"

namespace pelora_lib {

// The sender of each message, in list order, with the message's date text; To and Cc are not
// recorded. contacts.json is rewritten once for the whole list, on the blocking pool; a failed
// write is logged and changes no answer.
asio::awaitable<void> remember_senders(AppState& state, const std::vector<kavrin_core::MessageSummary>& messages);

// The addresses in order, each with its own time text; one rewrite of contacts.json.
asio::awaitable<void> remember_seen(AppState& state, std::vector<SeenSender> seen);

// From, then every To, then every Cc of one opened message.
asio::awaitable<void> remember_correspondents(AppState& state, const kavrin_core::MessageDetail& message);

}  // namespace pelora_lib
