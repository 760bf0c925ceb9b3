#pragma once
// Session backends and credential stores for the pool's unit tests, which are about the pool's
// own rules (ordering, retries, release on abort), not about a server.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "state/app_state.hpp"

namespace pelora_test {

struct FakeSession : pelora_lib::ImapSession {
    explicit FakeSession(int n) : id(n) {}
    int id;
};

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
    std::function<asio::awaitable<kavrin_core::Result<std::unique_ptr<pelora_lib::ImapSession>>>(
        pelora_lib::ConnectionSettings, std::string)>
        open_ = [this](pelora_lib::ConnectionSettings, std::string password)
        -> asio::awaitable<kavrin_core::Result<std::unique_ptr<pelora_lib::ImapSession>>> {
        passwords_seen.push_back(password);
        if (!open_failures.empty()) {
            auto e = open_failures.front();
            open_failures.pop_front();
            co_return e;
        }
        co_return std::unique_ptr<pelora_lib::ImapSession>(std::make_unique<FakeSession>(++opened));
    };
    std::function<asio::awaitable<void>(std::unique_ptr<pelora_lib::ImapSession>)> logout_ =
        [this](std::unique_ptr<pelora_lib::ImapSession> s) -> asio::awaitable<void> {
        logged_out.push_back(static_cast<FakeSession&>(*s).id);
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
