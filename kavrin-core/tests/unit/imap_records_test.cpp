/*
 * Checks which record each IMAP response turns into and what its fields hold. Every test hands one
 * complete response, line end included, to parse_or_fallback, so framing plays no part here. Small
 * helpers then pick the expected alternative or FETCH item out of the result. Two distinctions run
 * through the tests: NIL or absent differs from empty, and a response the parser does not fully
 * understand is kept as Raw bytes rather than partly parsed.
 */
#include <gtest/gtest.h>

#include "imap/conn/reader.hpp"

namespace kavrin_core::imap {
namespace {

ImapResponse parse(std::string_view s) { return parse_or_fallback(s, "imap.test"); }

// Returns a reference into r, so it must not be used after r is assigned the next response. On a
// wrong kind it records a failure and returns a default T, so the test goes on without throwing; T
// therefore needs a default constructor.
template <class T>
const T& as(const ImapResponse& r) {
    const T* p = std::get_if<T>(&r);
    if (!p) {
        ADD_FAILURE() << "unexpected record kind " << r.index();
        static T empty{};
        return empty;
    }
    return *p;
}

// Finds the first item of type T, whatever its place in the FETCH, and returns null if there is
// none. The pointer lives only as long as the Fetch it points into.
template <class T>
const T* attr(const Fetch& f) {
    for (const auto& a : f.attributes) {
        if (auto p = std::get_if<T>(&a)) return p;
    }
    return nullptr;
}

const Fetch& fetch_of(const ImapResponse& r) { return as<Fetch>(r); }

TEST(ImapRecords, StatusResponses) {
    // An empty code or text means the server sent none, which is not the same as sending an empty
    // one.
    struct Case {
        std::string_view line;
        std::size_t kind;  // variant index
        ResponseStatus status;
        std::optional<ResponseCode::Kind> code;
        std::optional<std::string> text;
    };
    using K = ResponseCode::Kind;
    using S = ResponseStatus;
    // Status words match in either case. A code that is unknown, or known but with an argument it
    // does not take, is not dropped: the brackets stay in the text, as in [UNAVAILABLE] try later.
    // Codes with arguments are checked by kind only; 18446744073709551615 is the largest 64-bit
    // value and must still parse.
    const Case cases[] = {
        {"A1 OK done\r\n", 2, S::Ok, {}, "done"},
        {"A1 ok done\r\n", 2, S::Ok, {}, "done"},
        {"J7 NO [TRYCREATE] no such folder\r\n", 2, S::No, K::TryCreate, "no such folder"},
        {"J7 BAD\r\n", 2, S::Bad, {}, {}},
        {"J2 OK [READ-WRITE] SELECT completed\r\n", 2, S::Ok, K::ReadWrite, "SELECT completed"},
        {"J2 OK [READ-ONLY]\r\n", 2, S::Ok, K::ReadOnly, {}},
        {"J3 NO [UNAVAILABLE] try later\r\n", 2, S::No, {}, "[UNAVAILABLE] try later"},
        {"J3 NO [ALERT bogus] x\r\n", 2, S::No, {}, "[ALERT bogus] x"},
        {"* OK [UIDNEXT 4392] Predicted next UID\r\n", 3, S::Ok, K::UidNext, "Predicted next UID"},
        {"* OK [UIDVALIDITY 3857529045] UIDs valid\r\n", 3, S::Ok, K::UidValidity, "UIDs valid"},
        {"* OK [UNSEEN 12] first unseen\r\n", 3, S::Ok, K::Unseen, "first unseen"},
        {"* OK [HIGHESTMODSEQ 18446744073709551615] x\r\n", 3, S::Ok, K::HighestModSeq, "x"},
        {"* OK [ALERT] System shutdown in 10 minutes\r\n", 3, S::Ok, K::Alert, "System shutdown in 10 minutes"},
        {"* OK [PARSE] bad header\r\n", 3, S::Ok, K::Parse, "bad header"},
        {"* NO [BADCHARSET (UTF-8 US-ASCII)] x\r\n", 3, S::No, K::BadCharset, "x"},
        {"* PREAUTH ready\r\n", 3, S::PreAuth, {}, "ready"},
        {"* BYE Logging out\r\n", 3, S::Bye, {}, "Logging out"},
        {"* OK\r\n", 3, S::Ok, {}, {}},
        {"J4 OK [UIDNOTSTICKY] x\r\n", 2, S::Ok, K::UidNotSticky, "x"},
        {"J4 NO [METADATA TOOMANY] x\r\n", 2, S::No, K::MetadataTooMany, "x"},
        {"J4 NO [METADATA MAXSIZE 1024] x\r\n", 2, S::No, K::MetadataMaxSize, "x"},
        // 8-bit text is not parsed: a tagged line falls back to Tagged without a code
        {"J5 NO [ALERT] f\xc3\xbcr\r\n", 2, S::No, {}, "[ALERT] f\xc3\xbcr"},
        {"J5 No Zugriff f\xc3\xbcr\r\n", 2, S::No, {}, "Zugriff f\xc3\xbcr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        ImapResponse r = parse(c.line);
        ASSERT_EQ(r.index(), c.kind);
        // Tagged and UntaggedStatus are separate types with the same three fields, so pointers let
        // one set of checks serve both. They point into r, which lives until the end of the round.
        const mail::Boxed<ResponseCode>* code;
        const mail::Boxed<std::string>* text;
        ResponseStatus status;
        if (auto t = std::get_if<Tagged>(&r)) {
            code = &t->code;
            text = &t->text;
            status = t->status;
        } else {
            // All cases expect kind 2 or 3 and the index was asserted above, so what is not Tagged
            // must be UntaggedStatus.
            auto& u = std::get<UntaggedStatus>(r);
            code = &u.code;
            text = &u.text;
            status = u.status;
        }
        EXPECT_EQ(status, c.status);
        // Presence is compared first, as the kinds can be compared only when both sides have a
        // code.
        EXPECT_EQ(code->has_value(), c.code.has_value());
        if (*code && c.code) {
            EXPECT_EQ((*code)->kind, *c.code);
        }
        EXPECT_EQ(*text, c.text);
    }
}

TEST(ImapRecords, CodeArguments) {
    // The source set has two ranges and the destination one, yet both name three messages: 304,
    // 319 and 320 against 3956 to 3958. Ranges include both ends, and a single UID becomes a range
    // with equal ends.
    auto r = parse("J9 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n");
    const auto& code = *as<Tagged>(r).code;
    EXPECT_EQ(code.kind, ResponseCode::Kind::CopyUid);
    EXPECT_EQ(code.number, 38505u);
    EXPECT_EQ(code.uids, (UidSet{{304, 304}, {319, 320}}));
    EXPECT_EQ(code.dest_uids, (UidSet{{3956, 3958}}));

    r = parse("J9 OK [APPENDUID 38505 3955] APPEND completed\r\n");
    // The one new UID is stored in uids, not in dest_uids, again as a range of one.
    EXPECT_EQ(as<Tagged>(r).code->uids, (UidSet{{3955, 3955}}));

    r = parse("* OK [PERMANENTFLAGS (\\Deleted \\Seen $Forwarded \\*)] Limited\r\n");
    // Flags keep their backslash, and \* is an entry like the others.
    EXPECT_EQ(*as<UntaggedStatus>(r).code->texts, (std::vector<std::string>{"\\Deleted", "\\Seen", "$Forwarded", "\\*"}));

    r = parse("* OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready\r\n");
    const auto& caps = as<UntaggedStatus>(r).code->capabilities;
    ASSERT_EQ(caps.size(), 3u);
    EXPECT_EQ(caps[0].kind, Capability::Kind::Imap4rev1);
    // A capability without a kind of its own is an Atom with its full name. For AUTH= the prefix
    // moves into the kind and only the mechanism name is kept.
    EXPECT_EQ(caps[1], (Capability{Capability::Kind::Atom, "LITERAL+"}));
    EXPECT_EQ(caps[2], (Capability{Capability::Kind::Auth, "PLAIN"}));

    // The same list sent as a response of its own gives a Capabilities record instead of a status
    // with a code.
    r = parse("* CAPABILITY IMAP4rev1 SASL-IR ID IDLE\r\n");
    EXPECT_EQ(as<Capabilities>(r).capabilities.size(), 4u);
}

TEST(ImapRecords, ContinuationsAndRaw) {
    struct Case {
        std::string_view bytes;
        std::size_t kind;
    };
    // Anything starting with + has to be a Continuation even if its text cannot be parsed, since a
    // command may be waiting for it. Tagged lines take only OK, NO and BAD, so PREAUTH and BYE
    // with a tag become Raw, as do a doubled space and a tag alone. One unknown FETCH item makes
    // the whole response Raw, so the UID before it is not reported on its own.
    const Case cases[] = {
        {"+ idling\r\n", 1},
        {"+\r\n", 1},
        {"+ \xff\xfe\r\n", 1},   // unparsable, still a continuation
        {"+ ready\n", 1},        // LF alone: fall-back
        {"* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n", 9},
        {"* ESEARCH (TAG \"J3\") UID ALL 1:3\r\n", 9},
        {"* XLIST (\\HasNoChildren) \"/\" Sent\r\n", 9},
        {"* OK caf\xc3\xa9\r\n", 9},  // untagged 8-bit text: Raw, not UntaggedStatus
        {"\r\n", 9},
        {"* 3 EXISTS\n", 9},
        {"J1 PREAUTH x\r\n", 9},
        {"J1 BYE x\r\n", 9},
        {"J1  OK x\r\n", 9},
        {"J1\r\n", 9},
        {"* 1 FETCH (UID 1 BINARY[1] {1}\r\nx)\r\n", 9},  // unknown item: the whole FETCH stays Raw
        {"* 1 FETCH (UID 1) trailing\r\n", 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        ImapResponse r = parse(c.bytes);
        ASSERT_EQ(r.index(), c.kind);
        if (auto raw = std::get_if<Raw>(&r)) {
            // Raw keeps the response byte for byte, including its line end.
            EXPECT_EQ(raw->bytes, c.bytes);
        }
        if (auto cont = std::get_if<Continuation>(&r); cont && c.bytes == "+ idling\r\n") {
            EXPECT_EQ(cont->text, "idling");
        }
    }
}

TEST(ImapRecords, MailboxData) {
    auto r = parse("* 23 EXISTS\r\n");
    EXPECT_EQ(std::get<MailboxExists>(as<MailboxData>(r).datum).count, 23u);
    r = parse("* 5 RECENT\r\n");
    EXPECT_EQ(std::get<MailboxRecent>(as<MailboxData>(r).datum).count, 5u);
    r = parse("* 44 EXPUNGE\r\n");
    // EXPUNGE is a record of its own, though on the wire it looks like EXISTS and RECENT.
    EXPECT_EQ(as<Expunge>(r).seq, 44u);
    r = parse("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Label1)\r\n");
    EXPECT_EQ(std::get<MailboxFlags>(as<MailboxData>(r).datum).flags.size(), 6u);
    r = parse("* SEARCH 2 84 882\r\n");
    EXPECT_EQ(std::get<MailboxSearch>(as<MailboxData>(r).datum).numbers, (std::vector<std::uint32_t>{2, 84, 882}));
    r = parse("* SEARCH\r\n");
    // A search without hits gives an empty list, not a Raw response.
    EXPECT_TRUE(std::get<MailboxSearch>(as<MailboxData>(r).datum).numbers.empty());
    r = parse("* SORT 5 3 4\r\n");
    EXPECT_EQ(std::get<MailboxSort>(as<MailboxData>(r).datum).numbers.size(), 3u);

    // Attributes with a known meaning get their own kind, while others become Extension with the
    // text as sent. The quotes around the name are removed.
    r = parse("* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n");
    {
        const auto& l = std::get<MailboxList>(as<MailboxData>(r).datum);
        ASSERT_EQ(l.attributes.size(), 2u);
        EXPECT_EQ(l.attributes[0], (NameAttribute{NameAttribute::Kind::Extension, "\\HasNoChildren"}));
        EXPECT_EQ(l.attributes[1].kind, NameAttribute::Kind::Sent);
        EXPECT_EQ(l.delimiter, "/");
        EXPECT_EQ(l.name, "Sent Items");
    }
    r = parse("* LSUB () NIL INBOX\r\n");
    {
        const auto& l = std::get<MailboxList>(as<MailboxData>(r).datum);
        // NIL means the mailbox has no hierarchy delimiter, which differs from an empty string.
        EXPECT_FALSE(l.delimiter.has_value());
        EXPECT_EQ(l.name, "INBOX");
    }
    // The name comes as a 5-byte literal because it holds a quote; the quote needs no escape there
    // and is kept.
    r = parse("* LIST (\\Noselect) \".\" {5}\r\na\"b c\r\n");
    EXPECT_EQ(std::get<MailboxList>(as<MailboxData>(r).datum).name, "a\"b c");
    // a legacy 8-bit name stays byte for byte, so it can be sent back
    r = parse("* LIST () \"/\" \"Entw\xfcrfe\"\r\n");
    EXPECT_EQ(std::get<MailboxList>(as<MailboxData>(r).datum).name, "Entw\xfcrfe");
    // A name in modified UTF-7 stays encoded, so it can be used unchanged in later commands. The
    // comma belongs to that encoding and does not end the name.
    r = parse("* LIST (\\Junk) \"/\" &BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-\r\n");
    EXPECT_EQ(std::get<MailboxList>(as<MailboxData>(r).datum).name, "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-");

    r = parse("* STATUS \"Sent\" (MESSAGES 231 UIDNEXT 44292 UNSEEN 0 HIGHESTMODSEQ 99)\r\n");
    {
        const auto& s = std::get<MailboxStatus>(as<MailboxData>(r).datum);
        EXPECT_EQ(s.name, "Sent");
        using SK = StatusAttribute::Kind;
        // The attributes keep the server's order, and a count of 0 is kept as an entry.
        EXPECT_EQ(s.attributes, (std::vector<StatusAttribute>{
                                    {SK::Messages, 231}, {SK::UidNext, 44292}, {SK::Unseen, 0}, {SK::HighestModSeq, 99}}));
    }
    r = parse("* VANISHED (EARLIER) 41,43:116\r\n");
    EXPECT_TRUE(as<Vanished>(r).earlier);
    // As in the other UID sets, 41 alone becomes 41 to 41.
    EXPECT_EQ(as<Vanished>(r).uids, (UidSet{{41, 41}, {43, 116}}));
    r = parse("* QUOTAROOT INBOX \"\"\r\n");
    // Only the kind is checked for these two; their arguments are not looked at here.
    EXPECT_EQ(as<ExtensionData>(r).kind, ExtensionData::Kind::QuotaRoot);
    r = parse("* ID (\"name\" \"x\")\r\n");
    EXPECT_EQ(as<ExtensionData>(r).kind, ExtensionData::Kind::Id);
}

TEST(ImapRecords, FetchItems) {
    // Seven items in one response mix atoms, numbers, quoted strings and lists. X-GM-MSGID is
    // covered only by the count.
    auto r = parse(
        "* 12 FETCH (UID 4827 FLAGS (\\Seen $Forwarded) RFC822.SIZE 44827 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
        "MODSEQ (12121231000) X-GM-MSGID 1278455344230334865 X-GM-LABELS (\\Inbox \"Foo Bar\"))\r\n");
    const Fetch& f = fetch_of(r);
    EXPECT_EQ(f.seq, 12u);
    ASSERT_EQ(f.attributes.size(), 7u);
    EXPECT_EQ(attr<Uid>(f)->value, 4827u);
    EXPECT_EQ(attr<FlagsItem>(f)->flags, (std::vector<std::string>{"\\Seen", "$Forwarded"}));
    EXPECT_EQ(attr<Rfc822Size>(f)->value, 44827u);
    // The date is kept as text with its offset, not turned into a time.
    EXPECT_EQ(attr<InternalDate>(f)->text, "17-Jul-1996 02:44:25 -0700");
    // This value is above 4294967295, so a 32-bit field would cut it short.
    EXPECT_EQ(attr<ModSeq>(f)->value, 12121231000u);
    // Labels may be flags or quoted strings; the quotes go, the space inside stays.
    EXPECT_EQ(attr<GmailLabels>(f)->labels, (std::vector<std::string>{"\\Inbox", "Foo Bar"}));
    // the server's order is kept
    EXPECT_TRUE(std::holds_alternative<Uid>(f.attributes[0]));
    EXPECT_TRUE(std::holds_alternative<FlagsItem>(f.attributes[1]));
}

TEST(ImapRecords, BodySections) {
    // A missing section means the whole message, BODY[]. A missing origin means no <n> was sent,
    // which differs from <0>. Missing data means NIL, which differs from an empty string.
    struct Case {
        std::string_view bytes;
        std::optional<SectionPath> section;
        std::optional<std::uint32_t> origin;
        std::optional<std::string> data;
    };
    using M = MessageSection;
    // The first member of SectionPath is true when no part number is given and false when numbers
    // lead, as in 1.2.MIME. HEADER.FIELDS and HEADER.FIELDS.NOT both give Header. The last literal
    // is 12 bytes: {3} CRLF (5), three punctuation characters and two CRLFs (4), none of which may
    // end it early.
    const Case cases[] = {
        {"* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\n", {}, {}, "ab\r\nc"},
        {"* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM)] {2}\r\n\r\n)\r\n", SectionPath{true, {}, M::Header}, {}, "\r\n"},
        {"* 1 FETCH (BODY[HEADER.FIELDS.NOT (X)] \"\")\r\n", SectionPath{true, {}, M::Header}, {}, ""},
        {"* 1 FETCH (BODY[TEXT] NIL)\r\n", SectionPath{true, {}, M::Text}, {}, {}},
        {"* 1 FETCH (BODY[1.2]<0> {0}\r\n)\r\n", SectionPath{false, {1, 2}, {}}, 0u, ""},
        {"* 1 FETCH (BODY[1.2.MIME] \"x\")\r\n", SectionPath{false, {1, 2}, M::Mime}, {}, "x"},
        {"* 1 FETCH (BODY[2.HEADER] \"y\")\r\n", SectionPath{false, {2}, M::Header}, {}, "y"},
        {"* 1 FETCH (BODY[3]<1024> \"\\\"q\\\\\")\r\n", SectionPath{false, {3}, {}}, 1024u, "\"q\\"},
        // an origin with the whole message, its header or its text
        {"* 1 FETCH (BODY[]<0> \"m\")\r\n", {}, 0u, "m"},
        {"* 1 FETCH (BODY[HEADER]<5> \"h\")\r\n", SectionPath{true, {}, M::Header}, 5u, "h"},
        {"* 1 FETCH (BODY[TEXT]<7> NIL)\r\n", SectionPath{true, {}, M::Text}, 7u, {}},
        // a literal holding braces, parentheses and what looks like a line end with a count
        {"* 1 FETCH (BODY[] {12}\r\n{3}\r\n)(\"\r\n\r\n)\r\n", {}, {}, "{3}\r\n)(\"\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        ImapResponse r = parse(c.bytes);
        ASSERT_TRUE(std::holds_alternative<Fetch>(r)) << r.index();
        const BodySection* b = attr<BodySection>(fetch_of(r));
        ASSERT_NE(b, nullptr);
        // The stored section is turned into a std::optional so that both sides compare as the same
        // type and an absent one equals nullopt.
        EXPECT_EQ(b->section ? std::optional<SectionPath>(*b->section) : std::nullopt, c.section);
        EXPECT_EQ(b->origin(), c.origin);
        EXPECT_EQ(b->data, c.data);
    }
    // Part numbers start at 1, so BODY[0] is not accepted.
    EXPECT_TRUE(std::holds_alternative<Raw>(parse("* 1 FETCH (BODY[0] \"x\")\r\n")));
    // Only 5 bytes follow the count of 9, so the literal would run past the end and the response
    // stays Raw.
    EXPECT_TRUE(std::holds_alternative<Raw>(parse("* 1 FETCH (BODY[] {9}\r\nab)\r\n")));
}

TEST(ImapRecords, Envelope) {
    // The ten fields come in a fixed order: date, subject, from, sender, reply-to, to, cc, bcc,
    // in-reply-to, message-id. The NIL for reply-to sits between filled lists, which shows whether
    // a skipped list shifts those after it.
    auto r = parse(
        "* 2 FETCH (ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" \"\" "
        "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) "
        "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) NIL "
        "((NIL NIL \"imap\" \"cac.washington.edu\")) "
        "((NIL NIL \"undisclosed\" NIL)(NIL NIL NIL NIL)) NIL NIL \"<B27397-0100000@cac.washington.edu>\"))\r\n");
    const auto* e = attr<EnvelopeItem>(fetch_of(r));
    ASSERT_NE(e, nullptr);
    const mail::Envelope& env = e->envelope;
    // An empty subject was sent, so it is present and empty; the all-NIL envelope further down has
    // none.
    EXPECT_EQ(env.subject(), "");
    EXPECT_EQ(env.date(), "Wed, 17 Jul 1996 02:23:25 -0700 (PDT)");
    ASSERT_TRUE(env.from());
    EXPECT_EQ((*env.from())[0].name, "Terry Gray");
    EXPECT_FALSE((*env.from())[0].adl);
    EXPECT_FALSE(env.reply_to());
    ASSERT_TRUE(env.cc());
    ASSERT_EQ(env.cc()->size(), 2u);  // group markers stay
    // An address without a host opens a group, and one with all four members NIL closes it.
    EXPECT_FALSE((*env.cc())[1].mailbox);
    // each list keeps its own addresses around a NIL one
    ASSERT_TRUE(env.sender() && env.to());
    EXPECT_EQ(env.sender()->size(), 1u);
    ASSERT_EQ(env.to()->size(), 1u);
    EXPECT_EQ((*env.to())[0].mailbox, "imap");
    EXPECT_EQ((*env.cc())[0].mailbox, "undisclosed");
    EXPECT_FALSE(env.bcc());
    EXPECT_FALSE(env.in_reply_to());
    EXPECT_EQ(env.message_id(), "<B27397-0100000@cac.washington.edu>");

    r = parse("* 2 FETCH (ENVELOPE (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\n");
    EXPECT_FALSE(attr<EnvelopeItem>(fetch_of(r))->envelope.subject());
    // Ten NILs must equal an envelope that was never filled in.
    EXPECT_EQ(attr<EnvelopeItem>(fetch_of(r))->envelope, mail::Envelope());
    r = parse("* 2 FETCH (ENVELOPE (NIL {4}\r\n\xe4\xf6\xfc! NIL NIL NIL NIL NIL NIL NIL NIL))\r\n");
    EXPECT_EQ(attr<EnvelopeItem>(fetch_of(r))->envelope.subject(), "\xe4\xf6\xfc!");  // bytes as sent
    // escapes are undone, and a literal among quoted strings keeps its place
    r = parse("* 2 FETCH (ENVELOPE (\"d\" \"a \\\"b\\\" \\\\c\" ((\"\" NIL {3}\r\nx y \"h\")) NIL NIL NIL NIL NIL NIL \"\"))\r\n");
    const mail::Envelope& escaped = attr<EnvelopeItem>(fetch_of(r))->envelope;
    EXPECT_EQ(escaped.subject(), "a \"b\" \\c");
    ASSERT_TRUE(escaped.from());
    EXPECT_EQ((*escaped.from())[0], (mail::EnvelopeAddress{"", std::nullopt, "x y", "h"}));
    EXPECT_EQ(escaped.message_id(), "");
    // a source route is kept, and an envelope copies and compares by value
    r = parse("* 2 FETCH (ENVELOPE (NIL NIL ((NIL \"@relay.example\" \"a\" \"b.example\")) NIL NIL NIL NIL NIL NIL NIL))\r\n");
    const mail::Envelope& routed = attr<EnvelopeItem>(fetch_of(r))->envelope;
    ASSERT_TRUE(routed.from());
    EXPECT_EQ((*routed.from())[0].adl, "@relay.example");
    mail::Envelope copy;
    {
        // The source is gone before the copy is read, so the copy must hold its own strings and
        // not point into the source.
        const mail::Envelope source = routed;  // the copy below outlives it
        EXPECT_EQ(source, routed);
        copy = source;
    }
    ASSERT_TRUE(copy.from());
    EXPECT_EQ((*copy.from())[0], (mail::EnvelopeAddress{std::nullopt, "@relay.example", "a", "b.example"}));
    EXPECT_EQ(copy, routed);
    // Addresses are added first and end_list then assigns those collected to one list. This
    // envelope lacks only the source route, and that alone must make it unequal.
    mail::Envelope::Builder other;
    other.add_address(std::nullopt, std::nullopt, "a", "b.example");
    other.end_list(mail::Envelope::List::From, true);
    EXPECT_NE(other.finish(), routed);
    other.add_address(std::nullopt, "@relay.example", "a", "b.example");
    other.end_list(mail::Envelope::List::Sender, true);  // the same address in another list
    EXPECT_NE(other.finish(), routed);
}

// Copies the parameters into a plain list for comparing, and keeps apart NIL (nullopt) and an
// empty list in parentheses.
std::optional<mail::BodyParamList> params_of(const mail::BodyParams& p) {
    if (!p) return std::nullopt;
    return mail::BodyParamList(p->begin(), p->end());
}

TEST(ImapRecords, BodyStructure) {
    // One multipart holds the three other kinds: a text part, a basic part and an enclosed
    // message. The trailing 7 is extension data with no defined meaning, and it must not make the
    // parse fail.
    auto r = parse(
        "* 3 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1152 23 NIL NIL NIL)"
        "(\"IMAGE\" \"PNG\" (\"NAME\" \"a.png\") \"<id1>\" \"logo\" \"BASE64\" 4554 NIL (\"inline\" NIL) NIL)"
        "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"8bit\" 300 (NIL \"inner\" NIL NIL NIL NIL NIL NIL NIL NIL) "
        "(\"text\" \"html\" NIL NIL NIL \"quoted-printable\" 20 2) 12)"
        " \"MIXED\" (\"BOUNDARY\" \"x\") NIL (\"en\" \"de\") \"loc\" 7))\r\n");
    const auto* item = attr<BodyStructureItem>(fetch_of(r));
    ASSERT_NE(item, nullptr);
    const mail::BodyStructure& b = item->body.root();
    EXPECT_EQ(b.kind, mail::BodyStructure::Kind::Multipart);
    // The subtype keeps the case the server used, whereas the encodings below are recognised in
    // either case.
    EXPECT_EQ(b.content_type.subtype, "MIXED");
    EXPECT_EQ(params_of(b.content_type.params), (mail::BodyParamList{{"BOUNDARY", "x"}}));
    // The tail carries the less common extension fields and exists only if one of them was sent;
    // here language, location and the extra 7.
    ASSERT_TRUE(b.tail);
    EXPECT_EQ(b.tail->language, (std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(b.tail->location, "loc");
    ASSERT_TRUE(b.tail->extension);
    ASSERT_EQ(b.parts.size(), 3u);

    const mail::BodyStructure& text = b.parts[0];
    EXPECT_EQ(text.kind, mail::BodyStructure::Kind::Text);
    EXPECT_EQ(text.lines, 23u);
    EXPECT_EQ(text.fields.octets, 1152u);
    EXPECT_EQ(text.fields.encoding.kind, mail::TransferEncoding::Kind::SevenBit);
    EXPECT_FALSE(text.tail);  // NIL extension data keeps no tail
    EXPECT_EQ(params_of(text.content_type.params), (mail::BodyParamList{{"CHARSET", "US-ASCII"}}));

    const mail::BodyStructure& img = b.parts[1];
    EXPECT_EQ(img.kind, mail::BodyStructure::Kind::Basic);
    EXPECT_EQ(img.fields.id, "<id1>");
    EXPECT_EQ(img.fields.description, "logo");
    EXPECT_EQ(img.fields.encoding.kind, mail::TransferEncoding::Kind::Base64);
    // The disposition is stored in the part itself and not in the tail, so this part has one and
    // still has no tail.
    ASSERT_TRUE(img.disposition);
    EXPECT_EQ(img.disposition->type, "inline");
    EXPECT_FALSE(img.disposition->params);
    EXPECT_EQ(params_of(img.content_type.params), (mail::BodyParamList{{"NAME", "a.png"}}));
    EXPECT_FALSE(img.tail);

    const mail::BodyStructure& msg = b.parts[2];
    EXPECT_EQ(msg.kind, mail::BodyStructure::Kind::Message);
    ASSERT_TRUE(msg.body);
    // The inner subject belongs to the enclosed message's envelope, which is stored in the part
    // that encloses it.
    EXPECT_EQ(msg.envelope.subject(), "inner");
    EXPECT_EQ(msg.body->kind, mail::BodyStructure::Kind::Text);
    EXPECT_EQ(msg.body->fields.encoding.kind, mail::TransferEncoding::Kind::QuotedPrintable);
    // The 12 lines are those of the whole enclosed message; its inner text part was sent with 2 of
    // its own.
    EXPECT_EQ(msg.lines, 12u);

    // non-extensible BODY, and an unknown encoding
    r = parse("* 3 FETCH (BODY (\"application\" \"pdf\" NIL NIL NIL \"x-uuencode\" 10))\r\n");
    const auto& pdf = attr<BodyStructureItem>(fetch_of(r))->body.root();
    // An encoding without a kind of its own becomes Other and keeps its name, so it is not lost.
    EXPECT_EQ(pdf.fields.encoding, (mail::TransferEncoding{mail::TransferEncoding::Kind::Other, "x-uuencode"}));

    // each member of the extension data on its own makes a tail
    struct TailCase {
        std::string_view ext;
        std::optional<std::string> md5, location;
        std::optional<std::vector<std::string>> language;
    };
    const TailCase tails[] = {
        {" \"Q2hlY2s=\"", "Q2hlY2s=", {}, {}},
        {" NIL NIL \"fr\"", {}, {}, std::vector<std::string>{"fr"}},
        {" NIL NIL NIL \"http://x/\"", {}, "http://x/", {}},
    };
    for (const auto& c : tails) {
        SCOPED_TRACE(std::string(c.ext));
        r = parse("* 3 FETCH (BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1" + std::string(c.ext) + "))\r\n");
        const auto* t = attr<BodyStructureItem>(fetch_of(r));
        ASSERT_NE(t, nullptr);
        const mail::BodyStructure& one = t->body.root();
        ASSERT_TRUE(one.tail);
        EXPECT_EQ(one.tail->md5, c.md5);
        EXPECT_EQ(one.tail->language, c.language);
        EXPECT_EQ(one.tail->location, c.location);
        EXPECT_FALSE(one.tail->extension);
    }

    // nesting deeper than any real message is refused, not recursed into
    std::string deep = "* 3 FETCH (BODYSTRUCTURE ";
    // The parentheses balance, 5000 on each side, so it is the depth that is refused. The response
    // is still returned as Raw and gives no error.
    for (int i = 0; i < 5000; ++i) deep += "(";
    deep += "\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1";
    for (int i = 0; i < 5000; ++i) deep += " \"mixed\")";
    deep += ")\r\n";
    EXPECT_TRUE(std::holds_alternative<Raw>(parse(deep)));
}

// Each part keeps its own children and parameters however deep the tree nests.
TEST(ImapRecords, NestedBodyStructure) {
    // The tree is mixed(alternative(plain, html), related(png, message(mixed(plain, plain)))).
    // Parts with parameters sit next to parts without, so a child or parameter given to the wrong
    // owner shows up at once.
    auto r = parse(
        "* 4 FETCH (BODYSTRUCTURE (((\"text\" \"plain\" (\"charset\" \"a\") NIL NIL \"7bit\" 1 1)"
        "(\"text\" \"html\" () NIL NIL \"7bit\" 1 1) \"alternative\")"
        "((\"image\" \"png\" NIL NIL NIL \"base64\" 4 NIL (\"attachment\" (\"filename\" \"b.png\")))"
        "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 9 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) "
        "((\"text\" \"plain\" (\"charset\" \"c\") NIL NIL \"7bit\" 1 1)(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1) "
        "\"mixed\") 2) \"related\") \"mixed\" (\"boundary\" \"z\")))\r\n");
    const auto* item = attr<BodyStructureItem>(fetch_of(r));
    ASSERT_NE(item, nullptr);
    const mail::BodyStructure& top = item->body.root();
    ASSERT_EQ(top.parts.size(), 2u);
    // The outermost parameters are read last, after all those of the inner parts, and must not
    // include any of them.
    EXPECT_EQ(params_of(top.content_type.params), (mail::BodyParamList{{"boundary", "z"}}));
    const mail::BodyStructure& alt = top.parts[0];
    EXPECT_EQ(alt.content_type.subtype, "alternative");
    ASSERT_EQ(alt.parts.size(), 2u);
    EXPECT_EQ(params_of(alt.parts[0].content_type.params), (mail::BodyParamList{{"charset", "a"}}));
    EXPECT_EQ(params_of(alt.parts[1].content_type.params), mail::BodyParamList{});  // () is not NIL
    EXPECT_FALSE(alt.content_type.params);
    const mail::BodyStructure& rel = top.parts[1];
    ASSERT_EQ(rel.parts.size(), 2u);
    const mail::BodyStructure& png = rel.parts[0];
    EXPECT_FALSE(png.content_type.params);
    ASSERT_TRUE(png.disposition);
    // The content type has NIL parameters while the disposition has a filename, so the two lists
    // must stay separate within one part.
    EXPECT_EQ(params_of(png.disposition->params), (mail::BodyParamList{{"filename", "b.png"}}));
    const mail::BodyStructure& msg = rel.parts[1];
    ASSERT_TRUE(msg.body);
    EXPECT_EQ(msg.lines, 2u);
    // An enclosed message has its content under body, not in parts, and that body can be a
    // multipart with parts of its own.
    ASSERT_EQ(msg.body->parts.size(), 2u);
    EXPECT_EQ(params_of(msg.body->parts[0].content_type.params), (mail::BodyParamList{{"charset", "c"}}));
    EXPECT_FALSE(msg.body->parts[1].content_type.params);
    // A leaf has no children, even as the last one read at the deepest level.
    EXPECT_TRUE(msg.body->parts[1].parts.empty());

    // a tree moved to another owner keeps pointing at its own parts
    mail::BodyTree moved = std::move(std::get<BodyStructureItem>(std::get<Fetch>(r).attributes[0]).body);
    EXPECT_EQ(moved.root().parts[1].parts[1].body->parts[0].content_type.subtype, "plain");
}

}  // namespace
}  // namespace kavrin_core::imap
