#pragma once
// The fire-and-forget "login" and "logout" usage events: a detached task each, whose outcome is
// never awaited, logged or reported.

#include <string>

#include <asio/any_io_executor.hpp>

#include "server/account_service.hpp"

namespace pelora_lib {

void report_login(const asio::any_io_executor& runtime, AccountService service, std::string email, std::string device_id);
void report_logout(const asio::any_io_executor& runtime, AccountService service, std::string email, std::string device_id);

}  // namespace pelora_lib
