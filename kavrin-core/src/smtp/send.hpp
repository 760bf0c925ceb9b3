#pragma once
// Submission of one OutgoingMessage: addresses checked, a new Message-ID, the message built, its Bcc
// field removed from the copy on the wire, submitted with an explicit envelope. Answers the message
// as built (Bcc included) for the Sent copy.
//
//   SendOptions o{.build = {.read_file = permitted_file_reader(was_picked)}, .blocking = pool};
//   Result<std::string> sent = co_await send_outgoing_message(endpoint, user, password, from, message, o);

#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "compose/outgoing.hpp"
#include "compose/records.hpp"
#include "net/endpoint.hpp"
#include "smtp/connection.hpp"
#include "smtp/mailbox.hpp"

namespace kavrin_core::smtp {

struct SendOptions {
    ClientOptions client{};
    compose::BuildOptions build{};
    asio::any_io_executor blocking{};  // where the message is built and its files read; empty: right here
};

// To, then Cc, then Bcc: trimmed, blanks skipped, the first spelling of an address kept (ASCII case
// ignored). Smtp "invalid recipient address \"{}\": {}" or "the message has no recipients".
Result<std::vector<Mailbox>> envelope_recipients(const compose::OutgoingMessage& message);

// Errors: check_plain_allowed's, the recipients', Smtp "invalid sender address \"{}\": {}", the
// builder's, and smtp_error_text of the submission.
asio::awaitable<Result<std::string>> send_outgoing_message(Endpoint smtp, std::string user, std::string password,
                                                           Address sender, compose::OutgoingMessage message,
                                                           SendOptions options = {});

}  // namespace kavrin_core::smtp
