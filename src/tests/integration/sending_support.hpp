#pragma once
// Shared servers and users of the sending tests: Dovecot users with addresses as names (the sender
// must be a mailbox), every SMTP variant knowing all of them.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "mail_fixture.hpp"
#include "sending_fixture.hpp"

namespace sending_test {

inline hv::Dovecot& dovecot() { return hv::Dovecot::shared(); }

inline const std::vector<hv::MailUser>& user_pool() {
    static const std::vector<hv::MailUser> pool = [] {
        std::vector<hv::MailUser> users;
        for (int i = 0; i < 48; ++i) {
            hv::MailUser u{"ann" + std::to_string(::getpid()) + "-" + std::to_string(i) + "@example.org",
                           "pw-" + std::to_string(i) + "-secret"};
            dovecot().add_user(u.name, u.password);
            users.push_back(u);
        }
        std::this_thread::sleep_for(1100ms);  // Dovecot re-reads its users at most once a second
        return users;
    }();
    return pool;
}

// Every message of a folder with its flags, as the server gives them.
inline std::string fetch_all(mail_test::Observer& o, const std::string& folder) {
    o.command("SELECT \"" + folder + "\"");
    return o.command("UID FETCH 1:* (FLAGS BODY.PEEK[])");
}

inline hv::MailUser next_user() {
    static std::atomic<std::size_t> n{0};
    return user_pool().at(n++);
}

// One SMTP server per variant, started on first use; the pool's users may log in to each.
inline hv::SmtpServer& smtp(const std::string& variant = "default", hv::SmtpOptions options = {}) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<hv::SmtpServer>> servers;
    std::lock_guard guard(lock);
    auto& s = servers[variant];
    if (!s) {
        options.users.clear();
        for (const auto& u : user_pool()) options.users[u.name] = u.password;
        s = std::make_unique<hv::SmtpServer>(options);
    }
    return *s;
}

// The received message whose data holds the marker (a subject unique to the test).
inline std::optional<hv::SmtpMessage> received(const hv::SmtpServer& s, const std::string& marker,
                                               std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        for (auto& m : s.messages())
            if (m.data.find(marker) != std::string::npos) return m;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

inline json address(const std::string& email, std::optional<std::string> name = std::nullopt) {
    json a{{"email", email}};
    if (name) a["name"] = *name;
    return a;
}

// A composer's message: one recipient, a subject, a plain body.
inline json composed(const std::string& subject, json to = json::array({address("bob@example.org", "Bob")})) {
    return {{"to", std::move(to)}, {"subject", subject}, {"html", ""}, {"text", "Hello Bob.\n"}};
}

// The header block of a raw message.
inline std::string header_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

}  // namespace sending_test
