/*
 * Starts each usage event as a detached coroutine on a strand and returns to the caller at once.
 * Both entry points share one coroutine and differ only in the event type they pass.
 */
#include "commands/accounts/usage_reports.hpp"

#include "base/async/strand.hpp"

namespace pelora_lib {

namespace {

// The parameters are values because the coroutine outlives its caller: references would dangle
// once the command that started it has answered.
asio::awaitable<void> report(AccountService service, std::string email, std::string type, std::string device_id) {
    // A blocked answer or a failure changes nothing here; the heartbeat acts on those.
    (void)co_await post_usage_event(service, std::move(email), std::move(type), std::move(device_id));
}

}  // namespace

void report_login(const asio::any_io_executor& runtime, AccountService service, std::string email, std::string device_id) {
    kavrin_core::async::spawn_on_strand(runtime,
                                        report(std::move(service), std::move(email), "login", std::move(device_id)));
}

void report_logout(const asio::any_io_executor& runtime, AccountService service, std::string email, std::string device_id) {
    kavrin_core::async::spawn_on_strand(runtime,
                                        report(std::move(service), std::move(email), "logout", std::move(device_id)));
}

}  // namespace pelora_lib
