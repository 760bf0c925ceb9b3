// Bulk mail, automated senders, importance, S/MIME state and attachments of a body structure.
#include <gtest/gtest.h>

#include "decode/classify.hpp"

using namespace kavrin_core;
using namespace kavrin_core::decode;

namespace {
// Builds header lists and body structures in memory and runs the classifiers over tables of cases.
// The header tests decide whether mail is bulk and how important it is, and the S/MIME test works
// from a part's type and parameters. The attachment test composes small part trees with two
// builders, turns each draft into a tree and asks whether it has attachments. No message text is
// parsed here, so each rule is seen apart from the MIME parser.
std::vector<HeaderField> fields(std::initializer_list<std::pair<const char*, const char*>> l) {
    std::vector<HeaderField> out;
    for (auto& [n, v] : l) out.push_back({n, v});
    return out;
}
}  // namespace

TEST(Classify, Bulk) {
    struct Case { std::vector<HeaderField> f; std::optional<Address> from; bool bulk; };
    // Header names and values match without regard to case, and a Precedence such as "first-class"
    // doesn't count. A List-Id holding only spaces is treated as absent. The sender alone is
    // enough: a no-reply address with no headers makes the mail bulk.
    const Case cases[] = {
        {fields({{"Precedence", "Bulk"}}), std::nullopt, true},
        {fields({{"precedence", "list-mail"}}), std::nullopt, true},
        {fields({{"Precedence", "junk"}}), std::nullopt, true},
        {fields({{"Precedence", "first-class"}}), std::nullopt, false},
        {fields({{"List-Id", "   "}}), std::nullopt, false},
        {fields({{"List-Unsubscribe", "<mailto:x@y>"}}), std::nullopt, true},
        {{}, Address{std::nullopt, "no-reply@x"}, true},
        {{}, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_bulk_by_headers(c.f, c.from), c.bulk);
    // Hyphens and underscores may separate the words or be missing, a dotted suffix as in
    // "noreply.alerts" still matches, and an address without a domain is accepted.
    for (const char* a : {"no-reply@x", "No_Reply@x", "do-not-reply@x", "MAILER-DAEMON@x", "noreply.alerts@x", "noreply"})
        EXPECT_TRUE(is_automated_sender(a)) << a;
    // A longer local part doesn't match just because it starts with "mailer-daemon", and "reply"
    // needs its "no" in front.
    for (const char* a : {"mailer-daemon-x@x", "reply@x"}) EXPECT_FALSE(is_automated_sender(a)) << a;
}

TEST(Classify, Importance) {
    struct Case { std::vector<HeaderField> f; Importance i; };
    // Importance is asked first, then X-Priority, then Priority. An unknown word passes the
    // question on: "urgent" in Importance leaves X-Priority 5 to give Low. Only the first
    // Importance field counts, so an empty one hides a later "high". X-Priority is read from its
    // leading digits, so "2 (High)" is 2 and "0000000000004" is 4, while 0, 9 and 99999999999 are
    // out of range and leave the decision to Priority.
    const Case cases[] = {
        {fields({{"Importance", "HIGH"}, {"X-Priority", "5"}}), Importance::High},
        {fields({{"Importance", "urgent"}, {"X-Priority", "5"}}), Importance::Low},
        {fields({{"Importance", ""}, {"Importance", "high"}}), Importance::Normal},
        {fields({{"X-Priority", "2 (High)"}}), Importance::High},
        {fields({{"X-Priority", "1 (Highest)"}}), Importance::High},
        {fields({{"X-Priority", "3"}}), Importance::Normal},
        {fields({{"X-Priority", "0"}, {"Priority", "urgent"}}), Importance::High},
        {fields({{"X-Priority", "9"}, {"Priority", "non-urgent"}}), Importance::Low},
        {fields({{"X-Priority", "x"}, {"Priority", "non-urgent"}}), Importance::Low},
        {fields({{"X-Priority", "0000000000004"}}), Importance::Low},
        {fields({{"X-Priority", "99999999999"}, {"Priority", "urgent"}}), Importance::High},
        {fields({{"Priority", "normal"}}), Importance::Normal},
        {{}, Importance::Normal},
    };
    for (const auto& c : cases) EXPECT_EQ(importance_from_headers(c.f), c.i);
}

TEST(Classify, Smime) {
    using S = std::optional<SmimeState>;
    // Here ct holds the Content-Type parameters and cd the Content-Disposition parameters.
    struct Case { std::string mime; ParamList ct, cd; S state; };
    // For multipart/signed the protocol decides, with quotes and case ignored. For the pkcs7-mime
    // types an smime-type wins over the file name, so "certs-only" gives no state even with
    // smime.p7m; only without it does that name, from either header, mean Encrypted. A text/plain
    // part gets no state whatever its parameters say.
    const Case cases[] = {
        {"multipart/signed", {{"protocol", "application/pkcs7-signature"}}, {}, SmimeState::Signed},
        {"multipart/signed", {{"protocol", "\"Application/X-PKCS7-Signature\""}}, {}, SmimeState::Signed},
        {"multipart/signed", {{"protocol", "application/pgp-signature"}}, {}, std::nullopt},
        {"multipart/signed", {}, {}, std::nullopt},
        {"application/pkcs7-mime", {{"smime-type", "enveloped-data"}}, {}, SmimeState::Encrypted},
        {"application/pkcs7-mime", {{"smime-type", "authenveloped-data"}}, {}, SmimeState::Encrypted},
        {"application/x-pkcs7-mime", {{"smime-type", "signed-data"}}, {}, SmimeState::OpaqueSigned},
        {"application/pkcs7-mime", {{"smime-type", "certs-only"}, {"name", "smime.p7m"}}, {}, std::nullopt},
        {"application/pkcs7-mime", {{"name", "SMIME.P7M"}}, {}, SmimeState::Encrypted},
        {"application/pkcs7-mime", {}, {{"filename", "smime.p7m"}}, SmimeState::Encrypted},
        {"application/pkcs7-mime", {}, {}, std::nullopt},
        {"text/plain", {{"smime-type", "enveloped-data"}}, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_signed_part(c.mime, c.ct, c.cd), c.state) << c.mime;
}

namespace {
mail::BodyDraft leaf(std::string type, std::string sub, std::optional<std::string> disposition = std::nullopt,
                         std::optional<std::string> cid = std::nullopt) {
    mail::BodyDraft b;
    // The kind is worked out before type is moved into the content type below; afterwards the
    // string could no longer be compared.
    b.kind = type == "text" ? mail::BodyStructure::Kind::Text
             : type == "message" ? mail::BodyStructure::Kind::Message
                                 : mail::BodyStructure::Kind::Basic;
    b.content_type.type = std::move(type);
    b.content_type.subtype = std::move(sub);
    if (disposition) b.disposition = mail::BodyDraft::Disposition{*disposition, std::nullopt};
    b.fields.id = std::move(cid);
    return b;
}
// Each part is moved into the new node in argument order, so a named draft passed here is emptied
// even without std::move at the call.
template <class... P>
mail::BodyDraft multi(std::string sub, P&&... parts) {
    mail::BodyDraft b;
    b.kind = mail::BodyStructure::Kind::Multipart;
    b.content_type.type = "multipart";
    b.content_type.subtype = std::move(sub);
    (b.parts.push_back(std::move(parts)), ...);
    return b;
}
}  // namespace

TEST(Classify, StructureAttachments) {
    auto named = leaf("text", "plain");
    named.content_type.params = mail::BodyParamList{{"name", "notes.txt"}};
    auto named_inline = leaf("text", "plain", "inline");
    named_inline.content_type.params = mail::BodyParamList{{"name", "notes.txt"}};
    struct Case { mail::BodyDraft s; bool has; };
    std::vector<Case> cases;
    cases.push_back({multi("mixed", leaf("text", "plain"), leaf("application", "pdf")), true});
    cases.push_back({multi("alternative", leaf("text", "plain"), leaf("text", "html")), false});
    // An image with a Content-ID and no disposition counts as part of the page, and the next case
    // shows that this doesn't depend on the related container.
    cases.push_back({multi("related", leaf("text", "html"), leaf("image", "png", std::nullopt, "<logo>")), false});
    cases.push_back({multi("mixed", leaf("text", "html"), leaf("image", "png", std::nullopt, "<logo>")), false});
    // An explicit attachment disposition outweighs the Content-ID.
    cases.push_back({multi("mixed", leaf("text", "html"), leaf("image", "png", "attachment", "<logo>")), true});
    // The detached signature of a signed message is not reported as an attachment.
    cases.push_back({multi("signed", leaf("text", "plain"), leaf("application", "pkcs7-signature")), false});
    // A name parameter turns a text part into an attachment, unless the disposition says inline,
    // as in the next case.
    cases.push_back({multi("mixed", std::move(named)), true});
    cases.push_back({multi("mixed", std::move(named_inline)), false});
    // A message part at the root is not an attachment, but the same part inside a multipart is.
    cases.push_back({leaf("message", "rfc822"), false});
    cases.push_back({multi("mixed", leaf("text", "plain"), leaf("message", "rfc822")), true});
    cases.push_back({multi("mixed", leaf("image", "png")), true});
    // The tree made by tree_of is a temporary that lives until the end of the full expression, so
    // root() has to be used within it.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(structure_has_attachments(mail::tree_of(cases[i].s).root(), false, true), cases[i].has) << "case " << i;
}
