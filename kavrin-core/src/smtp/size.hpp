#pragma once
// The largest message an account's SMTP server takes, as the SIZE value of its EHLO reply announces
// it: a short connection of its own (STARTTLS when the account needs it, AUTH only when the first
// EHLO shows no size), always ended by QUIT once it stands.
//
//   auto size = co_await query_smtp_size(endpoint, user, password);   // 60 s for everything

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "net/endpoint.hpp"
#include "smtp/connection.hpp"

namespace kavrin_core::smtp {

inline constexpr std::chrono::milliseconds kSizeQueryLimit{60'000};

// One EHLO and the SIZE search of its reply (the greeting line is not looked at).
asio::awaitable<Result<std::optional<std::uint64_t>>> smtp_ehlo_keywords(SmtpConnection& c);

// The whole dialogue, bounded only by the connect limit. Tls "{} does not offer STARTTLS" when a
// starttls server does not offer it; the rest through smtp_error_text.
asio::awaitable<Result<std::optional<std::uint64_t>>> smtp_connect(Endpoint smtp, std::string user,
                                                                   std::string password, ClientOptions options = {});

// smtp_connect under one limit; when it passes the connection is dropped without QUIT and the answer
// is Network "{}:{} did not answer in time". The caller applies check_plain_allowed first.
asio::awaitable<Result<std::optional<std::uint64_t>>> query_smtp_size(Endpoint smtp, std::string user,
                                                                      std::string password,
                                                                      std::chrono::milliseconds limit = kSizeQueryLimit,
                                                                      ClientOptions options = {});

}  // namespace kavrin_core::smtp
