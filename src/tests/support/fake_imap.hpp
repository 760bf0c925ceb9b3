#pragma once
// Session backends and credential stores for the pool's unit tests, which are about the pool's
// own rules (ordering, retries, release on abort), not about a server.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <asio/this_coro.hpp>

#include "state/app_state.hpp"

namespace pelora_test {

// A session over a socket that never connects; the fake's number for it is its host name.
inline kavrin_core::imap::ImapSession fake_session(const asio::any_io_executor& ex, int n) {
    namespace im = kavrin_core::imap;
    return im::ImapSession(im::buffered_stream(im::ImapStream(kavrin_core::net::TcpStream(ex)), std::to_string(n)));
}
inline int fake_id(const kavrin_core::imap::ImapSession& s) { return std::stoi(s.connection.host); }

class FakeImap {
public:
    int opened = 0;
    std::vector<int> logged_out;
    std::vector<std::string> passwords_seen;
    std::deque<kavrin_core::CoreError> open_failures;  // answered by the next opens, in order

    pelora_lib::SessionBackend backend() {
        return {open_, logout_};
    }

private:
    std::function<asio::awaitable<kavrin_core::Result<kavrin_core::imap::ImapSession>>(
        kavrin_core::imap::ConnectionSettings, std::string)>
        open_ = [this](kavrin_core::imap::ConnectionSettings, std::string password)
        -> asio::awaitable<kavrin_core::Result<kavrin_core::imap::ImapSession>> {
        passwords_seen.push_back(password);
        if (!open_failures.empty()) {
            auto e = open_failures.front();
            open_failures.pop_front();
            co_return e;
        }
        co_return fake_session(co_await asio::this_coro::executor, ++opened);
    };
    std::function<asio::awaitable<void>(kavrin_core::imap::ImapSession)> logout_ =
        [this](kavrin_core::imap::ImapSession s) -> asio::awaitable<void> {
        logged_out.push_back(fake_id(s));
        co_return;
    };
};

class MemorySecrets final : public pelora_lib::SecretBackend {
public:
    std::map<std::pair<std::string, std::string>, std::string> entries;

    pelora_lib::LookupResult lookup(std::string_view s, std::string_view u) override {
        std::lock_guard lock(m_);
        auto it = entries.find({std::string(s), std::string(u)});
        if (it == entries.end()) return {std::nullopt, pelora_lib::CredentialFailure{true, {}}};
        return {it->second, std::nullopt};
    }
    std::optional<pelora_lib::CredentialFailure> store(std::string_view s, std::string_view u,
                                                       std::string_view p) override {
        std::lock_guard lock(m_);
        entries[{std::string(s), std::string(u)}] = std::string(p);
        return std::nullopt;
    }
    std::optional<pelora_lib::CredentialFailure> clear(std::string_view s, std::string_view u) override {
        std::lock_guard lock(m_);
        return entries.erase({std::string(s), std::string(u)}) ? std::nullopt
                                                                : std::optional(pelora_lib::CredentialFailure{true, {}});
    }

private:
    std::mutex m_;
};

}  // namespace pelora_test
