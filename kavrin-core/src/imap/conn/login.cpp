/*
 * Logs in on a connection whose capabilities are already known and leaves it with the list that
 * holds after login. imap_login picks LOGIN or AUTHENTICATE PLAIN from the advertised
 * capabilities, turns a refusal into an error kind the caller can act on, and finally stores the
 * new capabilities, asking for them if the server volunteered none. Both ways in end with a
 * Completion, so the outcome is judged in one place.
 */
#include "imap/conn/login.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/log.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/connect.hpp"
#include "imap/conn/execution.hpp"

namespace kavrin_core::imap {

namespace {

// Wipes a buffer that held a credential before it is released.
struct Wiped {
    std::string s;
    // OPENSSL_cleanse is used because the compiler may drop an ordinary memset on memory that is
    // about to be freed.
    ~Wiped() {
        if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    }
};

// Untagged responses are looked at after the code of the tagged reply, so the last untagged list
// wins. An empty optional means the server sent no list, which differs from sending an empty one.
std::optional<std::vector<std::string>> capabilities_after_login(const Completion& done) {
    std::optional<std::vector<std::string>> found;
    if (done.code && done.code->kind == ResponseCode::Kind::Capabilities)
        found = capabilities_from_response(done.code->capabilities);
    for (const auto& r : done.untagged)
        if (const auto* c = std::get_if<Capabilities>(&r)) found = capabilities_from_response(c->capabilities);
    return found;
}

bool has_nul(std::string_view user, std::string_view password) {
    return user.find('\0') != std::string_view::npos || password.find('\0') != std::string_view::npos;
}

CoreError nul_credential_error() { return CoreError::auth("the user name or password contains a NUL character"); }

}  // namespace

// Builds the base64 form of NUL, user, NUL, password; the empty field in front is the
// authorization identity. User "a" with password "b" gives 4 raw bytes and the text "AGEAYg==".
std::string plain_credential(std::string_view user, std::string_view password) {
    Wiped raw;
    // Reserving the full size, two NULs included, avoids a reallocation that would release a
    // partial copy of the password unwiped.
    raw.s.reserve(user.size() + password.size() + 2);
    raw.s += '\0';
    raw.s += user;
    raw.s += '\0';
    raw.s += password;
    // Every 3 input bytes, rounded up, become 4 characters, and EVP_EncodeBlock also writes a
    // terminating NUL. For 4 raw bytes that is 9, and the resize below trims it to the 8 it
    // returns.
    std::string out(4 * ((raw.s.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(raw.s.data()), static_cast<int>(raw.s.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

asio::awaitable<Result<Completion>> authenticate_plain(ImapConnection& conn, const std::string& user,
                                                       const std::string& password) {
    // A NUL would shift the fields of the credential.
    if (has_nul(user, password)) co_return nul_credential_error();
    Wiped credential{plain_credential(user, password)};
    KC_CO_TRY(std::string tag, begin_command(conn));
    KC_LOG_F(Level::Debug, kConnLogTarget, ({{"host", conn.host}}), "imap > {} AUTHENTICATE PLAIN", tag);

    // With SASL-IR the credential travels in the command line itself, which saves the round trip
    // for the continuation.
    if (conn.has_capability("SASL-IR")) {
        Wiped line{fmt::format("{} AUTHENTICATE PLAIN {}\r\n", tag, credential.s)};
        KC_CO_TRY_VOID(co_await write_with_deadline(conn, line.s));
        co_return co_await await_completion(conn, std::move(tag), {});
    }

    KC_CO_TRY_VOID(co_await write_with_deadline(conn, fmt::format("{} AUTHENTICATE PLAIN\r\n", tag)));
    std::vector<ImapResponse> collected;
    while (true) {
        KC_CO_TRY(auto resp, co_await read_response(conn));
        // The credential is sent only once the server asks for it.
        if (std::holds_alternative<Continuation>(resp)) {
            Wiped line{credential.s + "\r\n"};
            KC_CO_TRY_VOID(co_await write_with_deadline(conn, line.s));
            co_return co_await await_completion(conn, std::move(tag), std::move(collected));
        }
        // The server ended the exchange before asking for the credential. No await_completion call
        // follows on this path, so in_flight is lowered here to let the next command start.
        if (auto* t = std::get_if<Tagged>(&resp); t && t->tag == tag) {
            if (conn.in_flight > 0) --conn.in_flight;
            co_return completion_from_reply(t->status, std::move(t->code), std::move(t->text), std::move(collected));
        }
        collected.push_back(std::move(resp));
    }
}

asio::awaitable<Status> imap_login(ImapConnection& conn, std::string user, std::string password) {
    Wiped secret{std::move(password)};
    // No IMAP string can carry a NUL: a LOGIN literal holding one is a protocol violation.
    if (has_nul(user, secret.s)) co_return nul_credential_error();
    std::optional<Completion> done;
    // LOGIN must not be sent when the server advertises LOGINDISABLED, so AUTHENTICATE PLAIN is
    // the remaining way in.
    if (conn.has_capability("LOGINDISABLED")) {
        if (!conn.has_capability("AUTH=PLAIN"))
            co_return CoreError::tls("the server does not allow login on this connection");
        KC_CO_TRY(Completion c, co_await authenticate_plain(conn, user, secret.s));
        done.emplace(std::move(c));
    } else {
        ImapCommand login = command_from_str("LOGIN ");
        push_astring(login, user);
        push_text(login, " ");
        push_astring(login, secret.s);
        KC_CO_TRY(Completion c, co_await run_command(conn, std::move(login), keep_capabilities));
        // Only BAD leads to a second attempt; NO is a verdict on the login and is reported below.
        // The tagged reply has already lowered in_flight, so another command may begin.
        if (c.status == CompletionStatus::Bad && conn.has_capability("AUTH=PLAIN")) {
            KC_CO_TRY(Completion again, co_await authenticate_plain(conn, user, secret.s));
            done.emplace(std::move(again));
        } else {
            done.emplace(std::move(c));
        }
    }

    if (done->status != CompletionStatus::Ok) {
        const auto name = response_code_name(*done);
        const std::string why = response_text(*done);
        // The response code is checked before the status: a NO with UNAVAILABLE becomes a Network
        // error, not an Auth error that would blame the credentials.
        if (name == "UNAVAILABLE") co_return CoreError::network(fmt::format("server temporarily unavailable: {}", why));
        if (name == "PRIVACYREQUIRED") co_return CoreError::tls(fmt::format("the server requires TLS: {}", why));
        if (done->status == CompletionStatus::Bad) co_return CoreError::protocol(fmt::format("login rejected: {}", why));
        co_return CoreError::auth(why);
    }
    // Servers may offer different capabilities after authentication, so the earlier list is
    // replaced, and literal_plus with it.
    if (auto caps = capabilities_after_login(*done)) {
        set_capabilities(conn, std::move(*caps));
        co_return Status{};
    }
    co_return co_await request_capabilities(conn);
}

}  // namespace kavrin_core::imap
