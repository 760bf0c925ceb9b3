#pragma once
// Sending from an account, as send_message and the scheduler share it: the account's From address,
// the attachment permit (a path is read only when this process's attachment dialog answered it),
// the blocking pool for building, and the SMTP limits and trust of the program (tests scale them).
//
//   auto sent = co_await send_outgoing_message(state, account, password, std::move(message));
//   auto draft = co_await build_draft_message(state, account, message);   // {bytes, Message-ID}
//
// strip_header for a stored draft is the library's (compose/text.hpp).

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "compose/outgoing.hpp"
#include "compose/records.hpp"
#include "decode/models.hpp"
#include "smtp/connection.hpp"
#include "smtp/mailbox.hpp"
#include "smtp/size.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"

namespace pelora_lib {

struct SmtpSettings {
    kavrin_core::smtp::ClientOptions client{};
    std::chrono::milliseconds size_query_limit = kavrin_core::smtp::kSizeQueryLimit;
};

// The state's settings, or the system's when it names none.
const SmtpSettings& smtp_settings(const AppState& state);

// The sender of everything the account sends (messages, drafts, read receipts): its display name as
// stored when that is not empty, and its address.
kavrin_core::Address receipt_fields(const AccountRecord& account);

// The builder's options: files only through the attachment permit, the Date from the clock.
kavrin_core::compose::BuildOptions attachment_build_options(AppState& state);

// The library's submission with the account's endpoint, address and From, built on the blocking
// pool; answers the message as built (Bcc kept) for the Sent copy.
asio::awaitable<kavrin_core::Result<std::string>> send_outgoing_message(AppState& state, const AccountRecord& account,
                                                                        std::string password,
                                                                        kavrin_core::compose::OutgoingMessage message);

// A draft with a new Message-ID and the scheduled-send header, built on the blocking pool.
asio::awaitable<kavrin_core::Result<std::pair<std::string, std::string>>> build_draft_message(
    AppState& state, const AccountRecord& account, kavrin_core::compose::OutgoingMessage message);

// The envelope, or Smtp with the envelope error's text.
kavrin_core::Result<kavrin_core::smtp::Envelope> error_text_of(
    kavrin_core::BasicResult<kavrin_core::smtp::Envelope, kavrin_core::smtp::MailboxError> envelope);

}  // namespace pelora_lib
