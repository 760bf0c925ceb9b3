/*
 * Checks how the final reply to an IMAP command becomes a result or an error, and how the untagged
 * responses before it are collected. A Completion holds status, text, optional code and untagged
 * responses. The error functions let success through and otherwise build a message from the
 * cleaned text, with the response code deciding whether a folder is reported as not found. The
 * collector is tested alone, with rules that choose what it keeps.
 */
#include <gtest/gtest.h>

#include "imap/conn/completion.hpp"

namespace kavrin_core::imap {
namespace {

// A case that names no status gets No, so it stands for a failed command.
Completion reply(std::string text, std::optional<ResponseCode::Kind> code = {},
                 CompletionStatus status = CompletionStatus::No) {
    Completion c;
    c.text = std::move(text);
    if (code) {
        // code is optional, so it must hold a value before its kind can be set.
        c.code.emplace();
        c.code->kind = *code;
    }
    c.status = status;
    return c;
}

// The text loses a closed leading bracket and outer white space, U+3000 included; if nothing is
// left it reads "no details". The name is the upper-cased first word after "[", ended by a space
// or "]". So "[never closed" keeps its whole text yet gives NEVER, while "[neverclosed" gives no
// name.
TEST(ImapCompletion, ResponseTextAndCodeName) {
    struct Case {
        std::string text;
        std::optional<ResponseCode::Kind> code;
        std::string want_text;
        std::optional<std::string> want_name;
    };
    using K = ResponseCode::Kind;
    // A parsed code gives a name without any bracket in the text; HighestModSeq and
    // MetadataMaxSize come out as OTHER.
    const Case cases[] = {
        {"", {}, "no details", {}},
        {" \t\u3000 ", {}, "no details", {}},
        {"[UNAVAILABLE]", {}, "no details", "UNAVAILABLE"},
        {"[UNAVAILABLE] try again later ", {}, "try again later", "UNAVAILABLE"},
        {"[nonexistent] Mailbox doesn't exist", {}, "Mailbox doesn't exist", "NONEXISTENT"},
        {"  [PrivacyRequired] use TLS", {}, "use TLS", "PRIVACYREQUIRED"},
        {"[never closed", {}, "[never closed", "NEVER"},
        {"[neverclosed", {}, "[neverclosed", {}},
        {"[SPACE here] words", {}, "words", "SPACE"},
        {"[] x", {}, "x", ""},
        {"[ x", {}, "[ x", ""},
        {"plain words", {}, "plain words", {}},
        {"Mailbox exists", K::TryCreate, "Mailbox exists", "TRYCREATE"},
        {"x", K::HighestModSeq, "x", "OTHER"},
        {"x", K::MetadataMaxSize, "x", "OTHER"},
        {"x", K::ReadWrite, "x", "READ-WRITE"},
        {"x", K::Capabilities, "x", "CAPABILITY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Completion comp = reply(c.text, c.code);
        EXPECT_EQ(response_text(comp), c.want_text);
        EXPECT_EQ(response_code_name(comp), c.want_name);
    }
}

TEST(ImapCompletion, StatusMapping) {
    using S = ResponseStatus;
    using C = CompletionStatus;
    const std::pair<S, C> table[] = {{S::Ok, C::Ok}, {S::No, C::No}, {S::Bad, C::Bad}, {S::PreAuth, C::Ok}, {S::Bye, C::Bad}};
    for (auto [s, c] : table) {
        // Built anew for each pass because the call below moves it away.
        std::vector<ImapResponse> untagged;
        untagged.emplace_back(MailboxData{MailboxExists{3}});
        Completion comp = completion_from_reply(s, std::nullopt, std::nullopt, std::move(untagged));
        EXPECT_EQ(comp.status, c);
        EXPECT_EQ(comp.text, "");
        EXPECT_EQ(comp.untagged.size(), 1u);
    }
}

TEST(ImapCompletion, CommandErrors) {
    // An Ok reply comes back whole, so the caller still gets its untagged responses.
    auto ok = command_failed_error(completion_from_reply(ResponseStatus::Ok, std::nullopt, "done",
                                                         [] {
                                                             std::vector<ImapResponse> v;
                                                             v.emplace_back(Expunge{4});
                                                             return v;
                                                         }()),
                                   "EXPUNGE");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->untagged.size(), 1u);
    EXPECT_EQ(ok->text, "done");

    auto failed = command_failed_error(reply("[CANNOT] nope"), "FETCH");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), CoreError::protocol("FETCH failed: nope"));

    struct Case {
        Completion c;
        Status want;
    };
    // NONEXISTENT in either case, or TryCreate, means not found; NONEXISTENTX shows that a mere
    // prefix does not match.
    Case cases[] = {
        {reply("", {}, CompletionStatus::Ok), {}},
        {reply("[nonexistent] gone"), CoreError::not_found("folder \"Archiv/2024\" not found")},
        {reply("no such folder", ResponseCode::Kind::TryCreate), CoreError::not_found("folder \"Archiv/2024\" not found")},
        {reply("[NONEXISTENTX] gone"), CoreError::protocol("SELECT failed: gone")},
        {reply("x", ResponseCode::Kind::Alert, CompletionStatus::Bad), CoreError::protocol("SELECT failed: x")},
        {reply(""), CoreError::protocol("SELECT failed: no details")},
    };
    // Not const, since c.c is moved into the call.
    for (auto& c : cases) {
        Status got = folder_command_error(std::move(c.c), "Archiv/2024", "SELECT");
        ASSERT_EQ(got.ok(), c.want.ok());
        if (!got.ok()) {
            EXPECT_EQ(got.error(), c.want.error());
        }
    }
    // rfind from position 0 can match only at the very start, so this is a prefix check.
    EXPECT_EQ(folder_command_error(reply("[NONEXISTENT] x"), "F", "SELECT").error().display().rfind("not found: ", 0), 0u);
}

ImapResponse exists(std::uint32_t n) { return MailboxData{MailboxExists{n}}; }
ImapResponse expunge(std::uint32_t n) { return Expunge{n}; }
ImapResponse noise() { return UntaggedStatus{ResponseStatus::Ok, std::nullopt, std::string("noise")}; }

// Expunges each, the latest EXISTS, status lines dropped.
Keep test_rule(const ImapResponse& r) {
    if (std::holds_alternative<Expunge>(r)) return {Keep::How::Each};
    // All mailbox data gets the same rule value, so each new EXISTS replaces the one before.
    if (std::holds_alternative<MailboxData>(r)) return {Keep::How::Latest, 7};
    return {Keep::How::Drop};
}

TEST(ImapCompletion, CollectorKeepsWhatItsRuleAsksFor) {
    UntaggedCollector all;
    UntaggedCollector ruled(test_rule);
    UntaggedCollector none(keep_none);
    for (int i = 0; i < 100000; ++i) {
        for (UntaggedCollector* c : {&all, &ruled, &none}) {
            c->offer(exists(static_cast<std::uint32_t>(i)));
            c->offer(noise());
        }
        // In pass 0 the EXISTS is offered before the expunge, which fixes the order checked below.
        if (i % 50000 == 0)
            for (UntaggedCollector* c : {&all, &ruled, &none}) c->offer(expunge(static_cast<std::uint32_t>(i + 1)));
    }
    // 100000 passes add an EXISTS and a status line each, and passes 0 and 50000 add an expunge:
    // 200000 + 2.
    EXPECT_EQ(all.size(), 200002u);
    EXPECT_EQ(none.size(), 0u);
    // The latest EXISTS stands where the first one arrived; expunges in order after it.
    auto kept = std::move(ruled).take();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(std::get<MailboxExists>(std::get<MailboxData>(kept[0]).datum).count, 99999u);
    EXPECT_EQ(std::get<Expunge>(kept[1]).seq, 1u);
    EXPECT_EQ(std::get<Expunge>(kept[2]).seq, 50001u);
    // Responses collected before the rule applies (while waiting for a continuation) stay.
    std::vector<ImapResponse> before;
    before.push_back(noise());
    // The same status line is kept when handed over at the start and dropped when offered later,
    // so the size stays 1.
    UntaggedCollector resumed(test_rule, std::move(before));
    resumed.offer(noise());
    EXPECT_EQ(resumed.size(), 1u);
}

}  // namespace
}  // namespace kavrin_core::imap
