#pragma once
// The account's rules as the server holds them: the marker of the script named exactly "pelora",
// active or not; the default record when there is no such script or its marker does not read.

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "sieve/client/session.hpp"
#include "sieve/script/rules.hpp"

namespace kavrin_core::sieve {

// LISTSCRIPTS, then GETSCRIPT "pelora" only when it is listed.
asio::awaitable<Result<MailRules>> read_mail_rules(SieveSession& s);

}  // namespace kavrin_core::sieve
