// The reader and the command encoding against a real server: every response Dovecot gives to the
// commands the system sends must come back as the record its consumers expect, never as Raw by accident.

#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"
#include "imap/conn/command.hpp"
#include "imap/conn/completion.hpp"
#include "imap/conn/reader.hpp"
#include "utf7.hpp"

namespace h = velomir_harness;
using namespace std::chrono_literals;

namespace kavrin_core::imap {
namespace {

// A blocking client for one command at a time. next turns socket bytes into single responses, and
// run sends a command and gathers what next returns until the matching tagged reply.
class Session {
public:
    Session(const std::string& host, std::uint16_t port) : client_(host, port), host_(host) {
        // Read in the constructor body because next needs buf_ and framer_, which are built after
        // client_ and host_. Taking the greeting here also keeps it out of the first command's
        // untagged responses.
        greeting_ = next();
    }

    ImapResponse next() {
        while (true) {
            // The buffer is tried before the socket, since one read can bring several responses;
            // those left over wait in buf_ for later calls. An empty result means that more bytes
            // are needed.
            auto r = read_imap_response(buf_, framer_, host_);
            if (!r.ok()) throw std::runtime_error(r.error().display());
            if (*r) return std::move(**r);
            std::string more = client_.read_some(5000ms);
            // Turns a silent server into a test failure instead of an endless loop.
            if (more.empty()) throw std::runtime_error("no answer from the server");
            buf_.append(more);
        }
    }

    // Sends a command (waiting for continuations where asked) and collects until its tagged reply.
    Completion run(const ImapCommand& cmd, bool literal_plus = true) {
        std::string tag = "J";  // "J" + to_string trips a false -Wrestrict of g++ 12 at -O2
        // Incremented before use, so the tags of a session run J1, J2 and so on, and no two
        // commands share one.
        tag += std::to_string(++tags_);
        auto segments = encode_command(cmd, tag, literal_plus);
        if (!segments.ok()) throw std::runtime_error(segments.error().display());
        std::vector<ImapResponse> untagged;
        for (const auto& seg : *segments) {
            client_.send(seg.text);
            // A synchronizing literal may be sent only after the server's continuation, so its
            // bytes are held back until then.
            while (seg.await_continuation) {
                ImapResponse r = next();
                if (std::holds_alternative<Continuation>(r)) break;
                // A tagged reply in place of the continuation means the server has refused the
                // command. The literal and the remaining segments must then stay unsent, or the
                // server would read them as new commands.
                if (auto t = std::get_if<Tagged>(&r); t && t->tag == tag)
                    return completion_from_reply(t->status, std::move(t->code), std::move(t->text), std::move(untagged));
                // Untagged responses may arrive before the continuation; they belong to this
                // command's result as much as later ones.
                untagged.push_back(std::move(r));
            }
            client_.send(seg.literal);
        }
        while (true) {
            ImapResponse r = next();
            if (auto t = std::get_if<Tagged>(&r); t && t->tag == tag)
                return completion_from_reply(t->status, std::move(t->code), std::move(t->text), std::move(untagged));
            // Whatever is not this command's tagged reply ends up here, a reply with another tag
            // included, so a test that counts untagged responses would notice it.
            untagged.push_back(std::move(r));
        }
    }

    const ImapResponse& greeting() const { return greeting_; }

private:
    h::RawClient client_;
    std::string host_;
    ReadBuffer buf_;
    ResponseFramer framer_{default_max_response_len, 64};  // small, so real bodies take the sink path
    ImapResponse greeting_;
    int tags_ = 0;
};

// Picks the mailbox data of one kind, in order of arrival. The pointers refer into c, which must
// therefore outlive the result.
template <class T>
std::vector<const T*> data_of(const Completion& c) {
    std::vector<const T*> out;
    for (const auto& r : c.untagged) {
        if (auto md = std::get_if<MailboxData>(&r)) {
            if (auto d = std::get_if<T>(&md->datum)) out.push_back(d);
        }
    }
    return out;
}

class ImapReaderDovecot : public h::DovecotTest {
protected:
    // Dovecot sees a line added to its passwd file only once the file's mtime (whole seconds) moves on.
    void SetUp() override { std::this_thread::sleep_for(1100ms); }

    std::unique_ptr<Session> login() {
        auto s = std::make_unique<Session>(server.host(), server.imap_port());
        ImapCommand cmd = command_from_str("LOGIN ");
        push_astring(cmd, user.name);
        push_text(cmd, " ");
        push_astring(cmd, user.password);
        Completion c = s->run(cmd);
        // EXPECT, since this function returns a value and ASSERT could not be used. After a failed
        // login the session is still returned, and the commands that follow fail in their turn.
        EXPECT_EQ(c.status, CompletionStatus::Ok) << c.text;
        return s;
    }
};

TEST_F(ImapReaderDovecot, GreetingLoginAndSelect) {
    auto s = login();
    // std::get throws if the greeting was read as another kind of response, which also fails the
    // test.
    const auto& greet = std::get<UntaggedStatus>(s->greeting());
    ASSERT_TRUE(greet.code);
    EXPECT_EQ(greet.code->kind, ResponseCode::Kind::Capabilities);

    // the same login with both arguments as synchronizing literals, waiting for each continuation
    Session lit(server.host(), server.imap_port());
    ImapCommand cmd = command_from_str("LOGIN ");
    cmd.parts.push_back({CommandPart::Kind::Literal, user.name});
    push_text(cmd, " ");
    cmd.parts.push_back({CommandPart::Kind::Literal, user.password});
    // Passing false turns LITERAL+ off, so this run goes through the waiting loop that the first
    // login skips.
    EXPECT_EQ(lit.run(cmd, false).status, CompletionStatus::Ok);

    Completion sel = s->run(push_mailbox(command_from_str("SELECT "), "INBOX"));
    ASSERT_EQ(sel.status, CompletionStatus::Ok);
    ASSERT_TRUE(sel.code);
    EXPECT_EQ(sel.code->kind, ResponseCode::Kind::ReadWrite);
    EXPECT_EQ(data_of<MailboxExists>(sel).size(), 1u);
    EXPECT_EQ(data_of<MailboxFlags>(sel).size(), 1u);
    bool uidvalidity = false, permanent = false;
    for (const auto& r : sel.untagged) {
        // The streamed std::get is evaluated only when the expectation fails, that is when r does
        // hold Raw, so it cannot throw for the other kinds.
        EXPECT_FALSE(std::holds_alternative<Raw>(r)) << std::get<Raw>(r).bytes;
        if (auto u = std::get_if<UntaggedStatus>(&r); u && u->code) {
            // Collected with |= over the whole reply, because the order of the status lines is not
            // part of the check.
            uidvalidity |= u->code->kind == ResponseCode::Kind::UidValidity;
            permanent |= u->code->kind == ResponseCode::Kind::PermanentFlags;
        }
    }
    EXPECT_TRUE(uidvalidity && permanent);

    // a missing folder: Dovecot answers APPEND with TRYCREATE (its SELECT answer carries no code)
    ImapCommand append = push_mailbox(command_from_str("APPEND "), "Nirgendwo");
    push_text(append, " ");
    // The text contains line ends, which neither an atom nor a quoted string can carry, so it has
    // to travel as a literal, the form APPEND requires.
    push_astring(append, "Subject: x\r\n\r\nbody\r\n");
    Status st = folder_command_error(s->run(append), "Nirgendwo", "APPEND");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), CoreError::not_found("folder \"Nirgendwo\" not found"));
    Status sel_missing = folder_command_error(s->run(push_mailbox(command_from_str("SELECT "), "Nirgendwo")),
                                              "Nirgendwo", "SELECT");
    // Without a response code the error falls back to the server's own words behind "SELECT
    // failed: ". rfind with position 0 tests for a prefix, so what Dovecot adds after it does not
    // matter.
    EXPECT_EQ(sel_missing.error().text.rfind("SELECT failed: Mailbox doesn't exist", 0), 0u) << sel_missing.error().text;
}

TEST_F(ImapReaderDovecot, FoldersListStatusAndNamespace) {
    auto s = login();
    // Covers the special cases of modified UTF-7: the ampersand, which is its escape character and
    // is written "&-", letters outside ASCII, and an emoji that needs a surrogate pair.
    const std::string name = "Entw\u00fcrfe & \u65e5\u672c\U0001F600";
    ASSERT_EQ(s->run(push_mailbox(command_from_str("CREATE "), name)).status, CompletionStatus::Ok);

    Completion list = s->run(command_from_str("LIST \"\" \"*\""));
    ASSERT_EQ(list.status, CompletionStatus::Ok);
    bool found = false, sent = false;
    for (const MailboxList* l : data_of<MailboxList>(list)) {
        auto d = utf7_decode_folder_name_exact(l->name);
        EXPECT_TRUE(d.exact) << l->name;
        // The listed name is in wire form, so it is decoded before the comparison with the UTF-8
        // original.
        found |= d.name == name;
        for (const auto& a : l->attributes) sent |= a.kind == NameAttribute::Kind::Sent;
        EXPECT_EQ(l->delimiter, "/");
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(sent);

    ImapCommand status = command_from_str("STATUS ");
    push_mailbox(status, name);
    push_text(status, " (MESSAGES UNSEEN UIDNEXT UIDVALIDITY)");
    Completion st = s->run(status);
    ASSERT_EQ(data_of<MailboxStatus>(st).size(), 1u);
    EXPECT_EQ(utf7_decode_folder_name(data_of<MailboxStatus>(st)[0]->name), name);
    // One attribute for each of the four items asked for.
    EXPECT_EQ(data_of<MailboxStatus>(st)[0]->attributes.size(), 4u);

    Completion ns = s->run(command_from_str("NAMESPACE"));
    ASSERT_EQ(ns.untagged.size(), 1u);
    // This reply is expected as Raw, so its text is checked directly; std::get would throw if the
    // reader returned another record.
    EXPECT_EQ(std::get<Raw>(ns.untagged[0]).bytes.rfind("* NAMESPACE ((", 0), 0u);
}

TEST_F(ImapReaderDovecot, FetchOfARealMultipartMessage) {
    std::string body(200000, 'x');
    // Each step overwrites two characters, so the size stays 200000: 2564 lines of 76 letters plus
    // CR LF make 199992 bytes, and 8 letters remain without a line end.
    for (std::size_t i = 76; i < body.size(); i += 78) body.replace(i, 2, "\r\n");
    const std::string msg =
        "From: =?UTF-8?Q?J=C3=B6rg?= <joerg@example.org>\r\nTo: a@example.org, b@example.org\r\n"
        "Subject: parts\r\nMessage-ID: <m1@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n"
        "--b1\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n"
        "--b1\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"big.bin\"\r\n\r\n" + body + "\r\n--b1--\r\n";
    server.append(user, "INBOX", msg);
    auto s = login();
    ASSERT_EQ(s->run(command_from_str("SELECT INBOX")).status, CompletionStatus::Ok);
    // The mailbox holds a single message, so 1:* must give a single FETCH response. The PEEK forms
    // read the text without setting \Seen.
    Completion f = s->run(command_from_str(
        "UID FETCH 1:* (UID FLAGS RFC822.SIZE INTERNALDATE ENVELOPE BODYSTRUCTURE "
        "BODY.PEEK[HEADER.FIELDS (SUBJECT FROM)] BODY.PEEK[3] BODY.PEEK[1]<0.3>)"));
    ASSERT_EQ(f.status, CompletionStatus::Ok);
    ASSERT_EQ(f.untagged.size(), 1u);
    const auto& fetch = std::get<Fetch>(f.untagged[0]);
    int seen = 0;
    for (const auto& a : fetch.attributes) {
        if (auto b = std::get_if<BodyStructureItem>(&a)) {
            ++seen;
            ASSERT_EQ(b->body.root().kind, mail::BodyStructure::Kind::Multipart);
            ASSERT_EQ(b->body.root().parts.size(), 3u);
            EXPECT_EQ(b->body.root().parts[1].kind, mail::BodyStructure::Kind::Message);
            ASSERT_TRUE(b->body.root().parts[2].disposition);
            EXPECT_EQ(b->body.root().parts[2].disposition->type, "attachment");
        } else if (auto e = std::get_if<EnvelopeItem>(&a)) {
            ++seen;
            EXPECT_EQ(e->envelope.subject(), "parts");
            ASSERT_TRUE(e->envelope.to());
            EXPECT_EQ(e->envelope.to()->size(), 2u);
        } else if (auto sec = std::get_if<BodySection>(&a)) {
            ++seen;
            ASSERT_TRUE(sec->section && sec->data);
            // Three body sections come back and are told apart here: the header fields have full
            // set, the attachment is part 3, and what remains is the partial fetch of part 1.
            if (sec->section->full) {
                EXPECT_NE(sec->data->find("Subject: parts"), std::string::npos);
            } else if (sec->section->parts == std::vector<std::uint32_t>{3}) {
                // Equal to the last byte, because the line end before the closing boundary belongs
                // to the boundary and not to the part.
                EXPECT_EQ(*sec->data, body);
            } else {
                EXPECT_EQ(sec->origin(), 0u);
                // <0.3> asks for three bytes from offset 0, and part 1 is "hello".
                EXPECT_EQ(*sec->data, "hel");
            }
        }
    }
    // The structure, the envelope and three body sections. Without this count a missing attribute
    // would skip its checks unnoticed.
    EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace kavrin_core::imap
