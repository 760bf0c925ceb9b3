// The message corpus through a real server: what the server numbers as body sections is what the
// decoder numbers as part ids, and BODY.PEEK[id] decodes to the bytes extract_message_part cuts out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "decode/charset.hpp"
#include "decode/detail.hpp"
#include "decode/parts.hpp"
#include "decode/structure.hpp"
#include "imap_conn_fixture.hpp"

namespace imap_conn_test {
namespace {

namespace fs = std::filesystem;
namespace dc = kavrin_core::decode;
namespace mail = kavrin_core::mail;

// Reads every .eml file as raw bytes. The test below appends the messages in this order and counts
// on UID n being entry n-1.
std::vector<std::string> corpus() {
    std::vector<std::string> out;
    const fs::path dir = fs::path(KC_TEST_FIXTURES) / "mime";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".eml") files.push_back(e.path());
    // Directory iteration has no specified order; sorting gives a message the same UID on every
    // run, so a "uid 7" in a failure trace can be matched to a file.
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        out.push_back(s.str());
    }
    return out;
}

// Leaf sections of a BODYSTRUCTURE, numbered as the server numbers them, with their parts.
void leaf_sections(const mail::BodyStructure& b, const std::string& prefix,
                   std::vector<std::pair<std::string, const mail::BodyStructure*>>& out) {
    // A message that isn't multipart has the single section "1". Anything not of kind Multipart
    // counts as a leaf, so the walk doesn't enter an attached message. For example, a mixed
    // holding a text and an alternative of two texts gives 1, 2.1 and 2.2. The pointers lead into
    // the tree passed in, which must outlive the list.
    if (b.kind != mail::BodyStructure::Kind::Multipart) {
        out.emplace_back(prefix.empty() ? "1" : prefix, &b);
        return;
    }
    for (std::size_t i = 0; i < b.parts.size(); ++i) {
        const std::string id = prefix.empty() ? std::to_string(i + 1) : prefix + "." + std::to_string(i + 1);
        if (b.parts[i].kind == mail::BodyStructure::Kind::Multipart) leaf_sections(b.parts[i], id, out);
        else out.emplace_back(id, &b.parts[i]);
    }
}

// What one UID FETCH brought back. A field stays empty when the reply had no such item, which the
// test checks before using either.
struct FetchedMessage {
    std::string raw;
    std::optional<mail::BodyTree> structure;
};

class DecodeDovecot : public ImapTest {
protected:
    // Fetches content and structure in one command, so both describe the same message. PEEK leaves
    // the \Seen flag alone.
    FetchedMessage fetch_whole(im::ImapConnection& c, std::uint32_t uid) {
        auto done = command(c, "UID FETCH " + std::to_string(uid) + " (BODY.PEEK[] BODYSTRUCTURE)");
        if (!done.ok()) throw std::runtime_error(done.error().display());
        FetchedMessage m;
        for (auto& r : done->untagged) {
            auto* f = std::get_if<im::Fetch>(&r);
            if (!f) continue;
            for (auto& a : f->attributes) {
                // An absent section means the whole message, as asked for with BODY.PEEK[]; a
                // numbered part would have it set.
                if (auto* s = std::get_if<im::BodySection>(&a); s && !s->section && s->data) m.raw = *s->data;
                if (auto* b = std::get_if<im::BodyStructureItem>(&a)) m.structure = std::move(b->body);
            }
        }
        return m;
    }
    // Returns the part as the server stores it, still in its transfer encoding. The first numbered
    // section with data is taken without comparing it to id, which suffices because the command
    // asks for one section. A reply without data gives nullopt; a failed command throws.
    std::optional<std::string> fetch_section(im::ImapConnection& c, std::uint32_t uid, const std::string& id) {
        auto done = command(c, "UID FETCH " + std::to_string(uid) + " (BODY.PEEK[" + id + "])");
        if (!done.ok()) throw std::runtime_error(done.error().display());
        for (auto& r : done->untagged)
            if (auto* f = std::get_if<im::Fetch>(&r))
                for (auto& a : f->attributes)
                    if (auto* s = std::get_if<im::BodySection>(&a); s && s->section && s->data) return *s->data;
        return std::nullopt;
    }
};

// Compares two independent views of each message: part ids from the server's BODYSTRUCTURE against
// the local parser's, then the bytes of every attachment fetched by id against those cut from the
// raw message.
TEST_F(DecodeDovecot, PartIdsAndBytesMatchTheServer) {
    hv::Dovecot& d = dovecot();
    const hv::MailUser u = fresh_user(d, "decode");
    const auto messages = corpus();
    ASSERT_FALSE(messages.empty());
    for (const auto& m : messages) d.append(u, "INBOX", m);

    im::ImapConnection c = session(d, u);
    ASSERT_TRUE(command(c, "SELECT INBOX").ok());
    // A fresh user's INBOX numbers its messages from 1 in the order they were appended.
    for (std::uint32_t uid = 1; uid <= messages.size(); ++uid) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        const FetchedMessage fetched = fetch_whole(c, uid);
        ASSERT_FALSE(fetched.raw.empty());
        ASSERT_TRUE(fetched.structure.has_value());

        std::vector<std::pair<std::string, const mail::BodyStructure*>> server_ids;
        // server_ids points into fetched.structure, so fetched has to live until the end of this
        // round.
        leaf_sections(fetched.structure->root(), "", server_ids);
        const auto parsed = dc::parse_mime_message(fetched.raw);
        ASSERT_TRUE(parsed);
        std::vector<std::string> local_ids, remote_ids;
        for (const auto& e : dc::list_part_ids(*parsed)) local_ids.push_back(e.id);
        for (const auto& [id, part] : server_ids) remote_ids.push_back(id);
        // Comparing whole lists checks the order of the ids as well as their values.
        EXPECT_EQ(local_ids, remote_ids);

        auto detail = dc::build_message_detail("INBOX", uid, fetched.raw, kc::mail::Flags{}, std::nullopt, 0);
        ASSERT_TRUE(detail.ok());
        for (const kc::Attachment& a : detail->attachments) {
            SCOPED_TRACE("part " + a.id);
            auto local = dc::extract_message_part(fetched.raw, a.id);
            ASSERT_TRUE(local.ok());
            const auto remote = fetch_section(c, uid, a.id);
            ASSERT_TRUE(remote.has_value());
            const auto it = std::find_if(server_ids.begin(), server_ids.end(), [&](auto& p) { return p.first == a.id; });
            ASSERT_NE(it, server_ids.end());
            const mail::BodyStructure& part = *it->second;
            // The encoding is taken from the server's structure, not from the local parse, so that
            // a local misreading of the header shows up as a difference.
            std::string decoded = dc::decode_transfer_encoding(dc::body_part_transfer_encoding(part), *remote);
            // Text parts come out of extract_message_part already converted from their charset, so
            // the server's bytes need the same step before they can be compared. Other kinds are
            // compared straight after transfer decoding.
            if (part.kind == mail::BodyStructure::Kind::Text) {
                const auto charset = dc::body_param_value(part, "charset");
                decoded = dc::charset_decoder_for_label(
                    decoded, charset ? std::optional<std::string_view>(*charset) : std::nullopt);
            }
            EXPECT_EQ(decoded, local->bytes);
            EXPECT_EQ(dc::body_part_mime_type(part), local->attachment.mime_type);
        }
    }
}

}  // namespace
}  // namespace imap_conn_test
