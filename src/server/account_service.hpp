#pragma once
// The client of the account service: address resolution, usage events and announcements. Every
// failure is a CommandError with the code "server"; nothing about these requests is logged.

#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "errors/command_error.hpp"
#include "server/http_client.hpp"
#include "server/records.hpp"

namespace pelora_lib {

inline constexpr std::string_view service_user_agent = "Velomir/0.1.0";

// The base URL (no trailing "/") and the one HTTP client, with the pool its blocking calls run on.
// Copies share the client.
class AccountService {
public:
    AccountService(std::string base_url, std::shared_ptr<const HttpClient> http, asio::any_io_executor blocking)
        : base_url_(std::move(base_url)), http_(std::move(http)), blocking_(std::move(blocking)) {}

    const std::string& base_url() const { return base_url_; }
    const std::shared_ptr<const HttpClient>& http() const { return http_; }
    const asio::any_io_executor& blocking() const { return blocking_; }

private:
    std::string base_url_;
    std::shared_ptr<const HttpClient> http_;
    asio::any_io_executor blocking_;
};

// The client of the program: the user agent and the default limits.
std::shared_ptr<AccountService> make_account_service(std::string base_url, asio::any_io_executor blocking,
                                                     HttpLimits limits = {});

// The address is sent as given. A Rejected answer is a success here; each caller decides.
asio::awaitable<CommandResult<Resolve>> resolve_address(const AccountService& service, std::string email);

// true: the service refused the event because the address is blocked (403).
asio::awaitable<CommandResult<bool>> post_usage_event(const AccountService& service, std::string email,
                                                      std::string type, std::string device_id);

// The service's JSON as it came (objects with sorted members), or [] for any status outside 2xx.
asio::awaitable<CommandResult<nlohmann::json>> fetch_announcements(const AccountService& service, std::string locale);

// "HTTP 500 Internal Server Error"; "<unknown status code>" for a code without a standard phrase.
std::string status_with_reason(long status);

}  // namespace pelora_lib
