// Recent contacts: which senders count, how a contact changes, and one file write per batch.

#include <gtest/gtest.h>

#include "store/atomic_file.hpp"
#include "store/contacts.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;
using pelora_test::read_file;
using pelora_test::TempDir;

// Starts each test with an empty folder and one own account. The folder is declared before the
// store because the store is loaded from its path, and it is destroyed after it.
class Contacts : public ::testing::Test {
protected:
    Contacts() : store(load_store(dir.path())) {
        AccountRecord own;
        own.id = "1";
        own.email = "me@example.org";
        store->accounts.push_back(own);
    }
    // Looks up by the normalised address, the key of the map, and gives null when there is no such
    // contact.
    const Contact* find(const std::string& key) {
        auto it = store->contacts.find(key);
        return it == store->contacts.end() ? nullptr : &it->second;
    }

    TempDir dir;
    std::unique_ptr<Store> store;
};

TEST_F(Contacts, SendersThatRecordNothing) {
    // The first is the own address in another case. The next four lack an "@", a name before it or
    // a domain after it, also once trimmed. The rest are automatic senders, found regardless of
    // case and punctuation style.
    for (const std::string email : {"ME@Example.ORG", "no-at-sign", "@example.org", "bob@", " @x ", "no-reply@shop.example",
                                    "Do.Not.Reply@bank.example", "MAILER-DAEMON@mx.example"}) {
        SCOPED_TRACE(email);
        remember_contacts(*store, SeenSender{email, "Name", "2024-01-01T00:00:00Z"});
        EXPECT_TRUE(store->contacts.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "contacts.json"));  // nothing written
    EXPECT_TRUE(contact_address_for_recipient("mailerdaemonx@x", {}));         // contains, not equals
}

TEST_F(Contacts, AContactGrowsByTheRules) {
    // The address is trimmed and lower-cased to form the key; a name of blanks counts as no name.
    remember_contacts(*store, SeenSender{"  Bob@Example.ORG ", "   ", "2024-05-01T10:00:00Z"});
    const Contact* bob = find("bob@example.org");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(*bob, (Contact{"bob@example.org", std::nullopt, 1, "2024-05-01T10:00:00Z"}));

    remember_contacts(*store, SeenSender{"bob@example.org", " Bob B ", "2024-04-01T10:00:00Z"});  // older
    remember_contacts(*store, SeenSender{"BOB@example.org", "Robert", ""});
    // The first real name stays, with its spaces, so "Robert" doesn't replace it. The count rises
    // each time, but an older or empty date can't move last_used back.
    EXPECT_EQ(*find("bob@example.org"), (Contact{"bob@example.org", " Bob B ", 3, "2024-05-01T10:00:00Z"}));

    remember_contacts(*store, SeenSender{"ÄNNE@example.org", std::nullopt, "2024"});
    EXPECT_NE(find("änne@example.org"), nullptr);  // full Unicode lower-casing

    // The largest 32-bit count. It must stay there and not wrap to 0, while last_used still
    // advances.
    store->contacts["max@x.org"] = Contact{"max@x.org", std::nullopt, 4294967295u, ""};
    remember_contacts(*store, SeenSender{"max@x.org", std::nullopt, "2024-06-01T00:00:00Z2"});
    EXPECT_EQ(find("max@x.org")->count, 4294967295u);
    EXPECT_EQ(find("max@x.org")->last_used, "2024-06-01T00:00:00Z2");  // a longer text that extends it is greater
}

TEST_F(Contacts, APageOfSendersIsWrittenOnce) {
    std::vector<SeenSender> page;
    for (int i = 0; i < 50; ++i)
        page.push_back({"sender" + std::to_string(i % 20) + "@example.org", "S", "2024-01-" + std::to_string(10 + i % 20)});
    page.push_back({"me@example.org", "Me", "2025"});
    // The counter is shared by the whole process, so only the difference is checked.
    const auto flushes = atomic_write_stats.flushes.load();
    remember_contacts(*store, page);
    EXPECT_EQ(atomic_write_stats.flushes.load() - flushes, 1u);
    EXPECT_EQ(store->contacts.size(), 20u);
    // Twenty addresses repeat over fifty entries, so sender3 occurs at 3, 23 and 43. The own
    // address at the end adds no contact.
    EXPECT_EQ(find("sender3@example.org")->count, 3u);
    auto on_disk = parse_contacts_file(read_file(dir / "contacts.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, store->contacts);
}

TEST_F(Contacts, AFailedWriteKeepsTheContactInMemory) {
    // A directory under the file's name makes the final replacement fail.
    std::filesystem::create_directory(dir / "contacts.json");  // the file cannot be replaced
    remember_contacts(*store, SeenSender{"carol@example.org", "Carol", "2024"});
    EXPECT_NE(find("carol@example.org"), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "contacts.json"));
}

}  // namespace
