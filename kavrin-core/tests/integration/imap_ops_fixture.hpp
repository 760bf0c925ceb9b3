/*
 * Gives the mailbox tests a logged-in client session on a shared server, and mail to work on.
 * dovecot_for turns a Config into server options, open logs in over a plain connection, and
 * append_many and all_uids then run client operations on that session. The asynchronous calls go
 * through the one CoRunner in OpsTest, so test bodies read as blocking code. DovecotOps takes the
 * Config as test parameter; a test that builds its folder names with top and sep runs unchanged
 * under each configuration.
 */
#pragma once
// Shared set-up of the mailbox-operation tests: sessions on the harness's Dovecot in its three
// configurations (default, reduced capabilities, "INBOX." namespace) and on the scripted fake server.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "imap/client/flags.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/session.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/execution.hpp"
#include "imap/conn/pipeline.hpp"
#include "imap/folders/folders.hpp"
#include "imap/search/search.hpp"
#include "imap_conn_fixture.hpp"
#include "support/co_run.hpp"

namespace imap_ops_test {

namespace kc = kavrin_core;
namespace im = kavrin_core::imap;
namespace hv = velomir_harness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using U = std::vector<std::uint32_t>;

enum class Config { Default, Reduced, InboxDot };

inline const char* config_name(Config c) {
    switch (c) {
        case Config::Default: return "Default";
        case Config::Reduced: return "Reduced";
        case Config::InboxDot: return "InboxDot";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new Config gets no name here.
    return "";
}

// no_fsync: for tests that store thousands of messages (each append would wait for the disk).
inline hv::Dovecot& dovecot_for(Config c, bool no_fsync = false) {
    hv::DovecotOptions o;
    if (c == Config::Reduced) o.extra_config = hv::dovecot_config::capabilities("IMAP4rev1 IDLE");
    if (c == Config::InboxDot) o.extra_config = hv::dovecot_config::inbox_dot_namespace();
    // Added to the string, not assigned, so that it joins the capability or namespace setting
    // chosen above.
    if (no_fsync) o.extra_config += "mail_fsync = never\n";
    return hv::Dovecot::shared(o);
}

// Binary mode keeps CR LF pairs as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline fs::path fixtures_dir() { return fs::path(KC_TEST_FIXTURES); }

// LF line ends become CRLF, as a server stores and returns them.
inline std::string crlf(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A line feed that already follows a carriage return is left alone, so "a\nb\r\n" becomes
        // "a\r\nb\r\n" and a second pass changes nothing.
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
        out += s[i];
    }
    return out;
}

inline std::string tiny_message(int n) {
    return "From: a@example.org\r\nTo: b@example.org\r\nSubject: message " + std::to_string(n) +
           "\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMessage-ID: <m" + std::to_string(n) +
           "@example.org>\r\n\r\nBody " + std::to_string(n) + "\r\n";
}

struct OpsTest : ::testing::Test {
    kc::testing::CoRunner co;

    template <class T>
    T run(asio::awaitable<T> op, std::chrono::milliseconds limit = 60s) {
        return co.run(std::move(op), limit);
    }

    im::ImapSession open(hv::Dovecot& d, const hv::MailUser& u) { return open_at(d.host(), d.imap_port(), u); }

    im::ImapSession open_at(const std::string& host, std::uint16_t port, const hv::MailUser& u) {
        auto s = co.run(im::open_session(im::connection_settings(u.name, {host, port, kc::Security::Plain}, {}),
                                         u.password, imap_conn_test::quick_options()));
        // Throws because the ASSERT macros work only in functions that return void.
        if (!s.ok()) throw std::runtime_error(s.error().display());
        return std::move(s).value();
    }

    // Appends back to back (pipelined with LITERAL+, else one at a time); returns nothing.
    void append_many(im::ImapSession& s, const std::string& folder, const std::vector<std::string>& messages) {
        if (!s.connection.literal_plus) {
            for (const auto& m : messages) {
                auto r = run(im::append_to_folder(s, folder, {}, m));
                ASSERT_TRUE(r.ok()) << r.error().display();
            }
            return;
        }
        // The lambda's captures live in the closure object, which lasts until the end of this full
        // expression. That is enough while run blocks here; a coroutine kept for later would refer
        // to a dead closure.
        co.run([&]() -> asio::awaitable<void> {
            // Batches bound the number of replies waiting unread: 450 messages go out as 200, 200
            // and 50, with the completions collected after each batch.
            for (std::size_t at = 0; at < messages.size(); at += 200) {
                std::vector<std::string> tags;
                for (std::size_t i = at; i < std::min(messages.size(), at + 200); ++i) {
                    im::ImapCommand cmd = im::command_from_str("APPEND ");
                    im::push_folder(s, cmd, folder);
                    im::push_text(cmd, " ");
                    cmd.parts.push_back({im::CommandPart::Kind::Literal, messages[i]});
                    auto tag = co_await im::run_pipelined(s.connection, std::move(cmd));
                    if (!tag.ok()) throw std::runtime_error(tag.error().display());
                    tags.push_back(*tag);
                }
                for (auto& t : tags) {
                    auto c = co_await im::await_completion(s.connection, t, {});
                    if (!c.ok() || c->status != im::CompletionStatus::Ok) throw std::runtime_error("append failed");
                }
            }
        }(), 120s);
    }

    // Leaves the folder selected on the session. The UIDs are sorted because a search reply
    // promises no order.
    U all_uids(im::ImapSession& s, const std::string& folder) {
        auto sel = run(im::select_folder(s, folder, true));
        if (!sel.ok()) throw std::runtime_error(sel.error().display());
        auto r = run(im::uid_search(s, "ALL"));
        if (!r.ok()) throw std::runtime_error(r.error().display());
        std::sort(r->begin(), r->end());
        return *r;
    }
};

// Parameterised over the three server configurations.
struct DovecotOps : OpsTest, ::testing::WithParamInterface<Config> {
    static void SetUpTestSuite() {}
    hv::Dovecot& server() { return dovecot_for(GetParam()); }
    hv::MailUser user() { return imap_conn_test::fresh_user(server(), "ops"); }
    // The path of a new top-level folder in this configuration.
    std::string top(const std::string& name) { return GetParam() == Config::InboxDot ? "INBOX." + name : name; }
    // Joins path levels: top("A") + sep() + "B" is "INBOX.A.B" under InboxDot and "A/B" otherwise.
    std::string sep() { return GetParam() == Config::InboxDot ? "." : "/"; }
};

inline std::string param_name(const ::testing::TestParamInfo<Config>& info) { return config_name(info.param); }

}  // namespace imap_ops_test
