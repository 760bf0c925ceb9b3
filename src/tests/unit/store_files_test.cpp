// Loading and writing the store files: what is accepted, what is set aside, what is written back.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/accounts/account_writes.hpp"
#include "store/accessors.hpp"
#include "store/atomic_file.hpp"
#include "store/store.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pelora_lib;
using pelora_test::read_file;
using pelora_test::TempDir;
using pelora_test::write_file;
namespace fs = std::filesystem;

// Builds one account record as JSON text. The port is pasted in unquoted, so a test can pass text
// that is no valid port, such as "993.0" or "-1". inner_extra goes in just before the closing
// brace and so has to start with a comma; it may repeat a key that is already there.
std::string record(const std::string& inner_extra = "", const std::string& port = "993") {
    return R"({"id":"a1","email":"ann@example.org","displayName":"Ann","providerId":"p","providerName":"P",)"
           R"("imap":{"host":"imap.example.org","port":)" + port + R"(,"security":"tls"},)"
           R"("smtp":{"host":"smtp.example.org","port":465,"security":"starttls"},"color":"#0F6CBD")" +
           inner_extra + "}";
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty: it would be found at every
    // position and the loop would not end.
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// "{stem}.corrupt-" and 14 digits and ".json".
bool is_backup_name(const std::string& name, const std::string& stem) {
    const std::string head = stem + ".corrupt-";
    // The length is compared first, which keeps the indexing below inside the name. For the stem
    // "accounts" the head has 17 characters, so a backup name has 17 + 14 + 5 = 36.
    if (name.size() != head.size() + 14 + 5 || name.compare(0, head.size(), head) != 0) return false;
    for (std::size_t i = head.size(); i < head.size() + 14; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name.compare(head.size() + 14, 5, ".json") == 0;
}

// The path named by the one ERROR line "{file} could not be read; kept it as {path}", or empty.
fs::path kept_path_in(const std::string& log, const std::string& file) {
    const std::string marker = " ERROR pelora_lib::store: " + file + " could not be read; kept it as ";
    const auto at = log.find(marker);
    // A second match makes the result empty as well, so a test that gets a path also knows that
    // the line was logged once.
    if (at == std::string::npos || log.find(marker, at + 1) != std::string::npos) return {};
    const auto start = at + marker.size();
    const auto end = log.find('\n', start);
    // The line's end has to be the end of the whole log, so anything logged after it also gives an
    // empty path.
    if (end == std::string::npos || end + 1 != log.size()) return {};
    return log.substr(start, end - start);
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    // A directory iterator gives its entries in no particular order; sorting lets the tests
    // compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// The outcome of one start: the store, and everything that was printed to standard output while it
// loaded.
struct Loaded {
    std::unique_ptr<Store> store;
    std::string log;
};

Loaded load(const fs::path& dir) {
    // Log lines are read from standard output, so the capture covers load_store alone. It ends
    // when the captured text is fetched, which has to happen before the next load starts a capture
    // of its own.
    testing::internal::CaptureStdout();
    auto store = load_store(dir);
    return {std::move(store), testing::internal::GetCapturedStdout()};
}

TEST(StoreLoading, FirstStartCreatesAPrivateFolderAndADeviceId) {
    TempDir tmp;
    const fs::path dir = tmp / "share/app.velomir.client";
    auto [store, log] = load(dir);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(store->accounts.empty());
    EXPECT_TRUE(store->contacts.empty());
    EXPECT_EQ(store->address_book.dump(), R"({"groups":[],"people":[]})");
    // The form of a random UUID: the third group starts with 4 for the version, and the fourth
    // with 8, 9, a or b for the variant.
    EXPECT_THAT(store->device_id, testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(read_file(dir / "device-id"), store->device_id);
    ASSERT_EQ(::stat((dir / "device-id").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(log, "");
    // The id is kept across starts.
    EXPECT_EQ(load(dir).store->device_id, store->device_id);
}

TEST(StoreLoading, UnreadableAccountsAreSetAsideWhole) {
    // 128 nested arrays is the first depth the reader refuses. Signatures 125 levels deep under 2
    // outer levels make 127, and those still load in NothingIsWrittenThatTheReaderWouldRefuse.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"white space", " \n\t"},
        {"byte-order mark", "\xEF\xBB\xBF[]"},
        {"object instead of array", "{}"},
        {"trailing text", "[] x"},
        {"too deep", deep},
        {"invalid UTF-8", "[\"\xC3\"]"},
        {"one record lacks providerId", "[" + record() + R"(,{"id":"b","email":"b@x","displayName":"","providerName":"","imap":{"host":"h","port":1,"security":"tls"},"smtp":{"host":"h","port":1,"security":"tls"},"color":""}])"},
        {"repeated email", "[" + record(R"(,"email":"again@example.org")") + "]"},
        {"repeated port in endpoint", R"([{"id":"a","email":"e","displayName":"","providerId":"","providerName":"","imap":{"host":"h","port":1,"port":2,"security":"tls"},"smtp":{"host":"h","port":1,"security":"tls"},"color":""}])"},
        {"fractional port", "[" + record("", "993.0") + "]"},
        {"negative port", "[" + record("", "-1") + "]"},
        {"port above 16 bits", "[" + record("", "65536") + "]"},
        {"exponent port", "[" + record("", "9e2") + "]"},
        {"upper-case security", "[" + replace_all(record(), "\"tls\"", "\"TLS\"") + "]"},
        {"null signature", "[" + record(R"(,"signature":null)") + "]"},
        {"number as text", "[" + replace_all(record(), "\"Ann\"", "7") + "]"},
        {"record as short array", R"([["a","e","n","p","P",["h",1,"tls"],["h",1,"tls"]]])"},
    };
    // One bad record or member is enough to refuse the whole file: no case keeps the good part of
    // its list. Each case gets a folder of its own, so the log and the backup belong to that case.
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_file(dir / "accounts.json", bytes);
        auto [store, log] = load(dir.path());
        EXPECT_TRUE(store->accounts.empty());
        const fs::path kept = kept_path_in(log, "accounts.json");
        // The log goes into the failure message, as an empty path can mean no line, two lines or
        // text after the line.
        ASSERT_FALSE(kept.empty()) << log;
        EXPECT_EQ(kept.parent_path(), dir.path());
        EXPECT_TRUE(is_backup_name(kept.filename(), "accounts")) << kept;
        // The backup holds the exact bytes, and the original name is free afterwards: the file was
        // moved away and not copied, and no empty list was written in its place.
        EXPECT_EQ(read_file(kept), bytes);
        EXPECT_FALSE(fs::exists(dir / "accounts.json"));
    }
}

TEST(StoreLoading, SettingAsideTwiceInOneSecondKeepsBothBackups) {
    TempDir dir;
    write_file(dir / "accounts.json", "first");
    // The stamp in a backup's name has 14 digits, so two calls in quick succession can ask for the
    // same name. The second has to take another one, or it would replace the first backup and lose
    // its content.
    auto one = set_aside_unreadable(dir / "accounts.json", "accounts");
    write_file(dir / "accounts.json", "second");
    auto two = set_aside_unreadable(dir / "accounts.json", "accounts");
    // Both results are checked here because they are dereferenced below.
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_NE(*one, *two);
    EXPECT_EQ(read_file(*one), "first");
    EXPECT_EQ(read_file(*two), "second");
}

TEST(StoreLoading, AcceptedAccountsAndWhatAWriteMakesOfThem) {
    TempDir dir;
    // Unknown member, absent signature, null signatures, templates with members out of order, port 0,
    // a record in array form, and two records sharing an id.
    write_file(dir / "accounts.json",
               "[" + record(R"(,"extra":{"x":1},"signatures":null,"templates":[{"name":"n","id":"i"}])", "0") + "," +
                   R"(["a1","b@x","B","p","P",["h",1,"plain"],["h",2,"starttls"],"#000000"])" + "]");
    auto [store, log] = load(dir.path());
    // The empty log shows that nothing was set aside: two records may share an id, and an unknown
    // member is no error.
    EXPECT_EQ(log, "");
    ASSERT_EQ(store->accounts.size(), 2u);
    // Port 0 is accepted, while -1 and 65536 are refused above, so the accepted range is that of
    // an unsigned 16-bit number.
    EXPECT_EQ(store->accounts[0].imap.port, 0);
    EXPECT_EQ(store->accounts[0].signature, "");
    // A null "signatures" reads as absent, whereas a null "signature" makes the whole file
    // unreadable in the test above.
    EXPECT_FALSE(store->accounts[0].signatures);
    // The array form gives the members by position. This one has 8 elements, ending with the
    // colour; the short array refused above has 7 and lacks it.
    EXPECT_EQ(store->accounts[1].id, "a1");
    EXPECT_EQ(store->accounts[1].imap.security, Security::Plain);

    ASSERT_TRUE(save_accounts(*store).ok());
    // Writing brings both records into one form. The array becomes an object, "extra" and the null
    // signatures are gone, and the absent signature is written as an empty string. The record's
    // members come in a fixed order, while the template's own members come sorted by key, "id"
    // before "name".
    EXPECT_EQ(read_file(dir / "accounts.json"), R"([
  {
    "id": "a1",
    "email": "ann@example.org",
    "displayName": "Ann",
    "providerId": "p",
    "providerName": "P",
    "imap": {
      "host": "imap.example.org",
      "port": 0,
      "security": "tls"
    },
    "smtp": {
      "host": "smtp.example.org",
      "port": 465,
      "security": "starttls"
    },
    "color": "#0F6CBD",
    "signature": "",
    "templates": [
      {
        "id": "i",
        "name": "n"
      }
    ]
  },
  {
    "id": "a1",
    "email": "b@x",
    "displayName": "B",
    "providerId": "p",
    "providerName": "P",
    "imap": {
      "host": "h",
      "port": 1,
      "security": "plain"
    },
    "smtp": {
      "host": "h",
      "port": 2,
      "security": "starttls"
    },
    "color": "#000000",
    "signature": ""
  }
])");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "accounts.json").c_str(), &st), 0);
    // The test's helper made the file, but the save replaced it, so it now has the private mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreLoading, ContactsThatDoNotParseAreIgnoredInSilence) {
    // The texts fail in different ways: broken JSON, a count of 4294967296 that is one above the
    // 32-bit maximum, a missing "lastUsed", and an array where an object belongs.
    for (const std::string bytes : {"{", R"({"a@x":{"email":"a@x","name":null,"count":4294967296,"lastUsed":""}})",
                                    R"({"a@x":{"email":"a@x","count":1}})", "[]"}) {
        SCOPED_TRACE(bytes);
        TempDir dir;
        write_file(dir / "contacts.json", bytes);
        auto [store, log] = load(dir.path());
        EXPECT_TRUE(store->contacts.empty());
        EXPECT_EQ(log, "");
        // Unlike the accounts file, a bad contacts file stays under its own name with its bytes
        // unchanged; loading neither moves nor rewrites it.
        EXPECT_EQ(read_file(dir / "contacts.json"), bytes);
    }
}

TEST(StoreLoading, ContactsKeepTheLastOfARepeatedKeyAndWriteNullNames) {
    TempDir dir;
    write_file(dir / "contacts.json",
               R"({"a@x":{"email":"a@x","name":"Old","count":1,"lastUsed":""},"a@x":{"email":"a@x","count":4294967295,"lastUsed":"2024"}})");
    auto [store, log] = load(dir.path());
    ASSERT_EQ(store->contacts.size(), 1u);
    const Contact& c = store->contacts.at("a@x");
    EXPECT_EQ(c.count, 4294967295u);
    // The later entry replaces the earlier one as a whole. It has no name, so "Old" is not carried
    // over, and the write below turns the missing name into null.
    EXPECT_FALSE(c.name);
    ASSERT_TRUE(write_contacts_file(dir / "contacts.json", store->contacts).ok());
    EXPECT_EQ(read_file(dir / "contacts.json"), R"({
  "a@x": {
    "email": "a@x",
    "name": null,
    "count": 4294967295,
    "lastUsed": "2024"
  }
})");
    EXPECT_TRUE(write_contacts_file(dir / "empty.json", {}).ok());
    EXPECT_EQ(read_file(dir / "empty.json"), "{}");
}

TEST(StoreLoading, AddressBookShapes) {
    // A book needs both "people" and "groups", and both as arrays. Other members such as "zeta"
    // are kept, and keys are sorted at every level, so {"b":1,"a":2} comes back as {"a":2,"b":1}.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[]", false},
        {"{}", false},
        {R"({"people":[],"groups":{}})", false},
        {R"({"people":[{"b":1,"a":2}],"groups":[],"zeta":true})", true},
    };
    for (const auto& [bytes, accepted] : cases) {
        SCOPED_TRACE(bytes);
        TempDir dir;
        write_file(dir / "address_book.json", bytes);
        auto [store, log] = load(dir.path());
        // the answer text read at start-up is the book's own
        const std::string book = accepted ? R"({"groups":[],"people":[{"a":2,"b":1}],"zeta":true})"
                                          : R"({"groups":[],"people":[]})";
        EXPECT_EQ(store->address_book.dump(), book);
        // The text kept beside the book has to match it from the start, also when the file was
        // refused and the empty book took its place.
        EXPECT_EQ(store->address_book_text, book);
        if (accepted) {
            EXPECT_EQ(log, "");
        } else {
            const fs::path kept = kept_path_in(log, "address_book.json");
            // The name is checked before the file is read; for an empty path it would fail here
            // and print the log.
            EXPECT_TRUE(is_backup_name(kept.filename(), "address_book")) << log;
            EXPECT_EQ(read_file(kept), bytes);
        }
    }
}

TEST(StoreLoading, DeviceIdForms) {
    struct Case {
        std::string bytes;
        std::optional<std::string> kept;  // none: a new id replaces it
    };
    // White space around the id is dropped in memory only. An id needs no UUID form, as "short"
    // shows, but it has to be valid UTF-8 with something left after trimming.
    const std::vector<Case> cases = {
        {"\n", std::nullopt},
        {"\xE2\x80\x83", std::nullopt},  // only Unicode white space
        {"\xFF\xFE", std::nullopt},       // not UTF-8
        {"0f0e0d0c-0b0a-4908-8706-050403020100\r\n", "0f0e0d0c-0b0a-4908-8706-050403020100"},
        {"short", "short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        TempDir dir;
        write_file(dir / "device-id", c.bytes);
        auto store = load(dir.path()).store;
        if (c.kept) {
            EXPECT_EQ(store->device_id, *c.kept);
            EXPECT_EQ(read_file(dir / "device-id"), c.bytes);  // not rewritten
        } else {
            // A fresh id has 32 hex digits and 4 hyphens. It is written to the file at once, so
            // the next start finds the same id.
            EXPECT_EQ(store->device_id.size(), 36u);
            EXPECT_EQ(read_file(dir / "device-id"), store->device_id);
        }
    }
}

TEST(StoreLoading, TemporaryFilesOfWritersThatDiedAreRemoved) {
    // A process that has ended: its id is free (for the moment of this test).
    const pid_t child = ::fork();
    // _exit ends the child at once, without running exit handlers or flushing buffers copied from
    // the test process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Until it has been waited for, an ended child still holds its process id and would look like
    // a process that exists.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), live = std::to_string(::getpid());

    TempDir dir;
    // The template is a dot, the store file's name, the writer's process id, a counter and ".tmp".
    // The counter may be any number, as 3, 0 and 17 show.
    const std::vector<std::string> removed = {
        ".accounts.json." + dead + ".3.tmp",
        ".contacts.json." + dead + ".0.tmp",
        ".address_book.json." + dead + ".17.tmp",
    };
    // Each of these names breaks the template in one place or belongs to a live process. The last
    // one has 0 where the process id goes, which is the id of no writer.
    const std::vector<std::string> kept = {
        ".accounts.json." + live + ".4.tmp",   // a writer that still runs (another instance)
        ".notes.json." + dead + ".1.tmp",      // not a file of ours
        ".accounts.json." + dead + ".x.tmp",   // not the template
        ".accounts.json." + dead + ".tmp",
        "accounts.json." + dead + ".1.tmp",
        ".accounts.json.0.1.tmp",
    };
    for (const auto& name : removed) write_file(dir / name, "[]");
    for (const auto& name : kept) write_file(dir / name, "[]");
    fs::create_directory(dir / (".contacts.json." + dead + ".5.tmp"));  // only files go

    auto loaded = load(dir.path());
    // Leftovers are removed without a word in the log, and their content is never taken for the
    // accounts.
    EXPECT_EQ(loaded.log, "");
    for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / (".contacts.json." + dead + ".5.tmp")));
    EXPECT_TRUE(loaded.store->accounts.empty());
}

TEST(StoreWrites, AFailedSaveLeavesTheOldContentAndNoTemporaryFile) {
    TempDir dir;
    auto store = load(dir.path()).store;
    // The star applies to what begin() returns, so this copies the first parsed record. The parsed
    // list is a temporary that lives until the end of the statement, long enough for the copy.
    store->accounts.push_back(*parse_accounts_file("[" + record() + "]")->begin());
    // A folder in the file's place: the rename over it fails.
    fs::create_directory(dir / "accounts.json");
    write_file(dir / "accounts.json" / "inside", "old");
    auto saved = save_accounts(*store);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code, "io");
    EXPECT_EQ(read_file(dir / "accounts.json" / "inside"), "old");
    // The device id was written by the load above. No name ending in .tmp may be left beside it
    // after the failed rename.
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"accounts.json", "device-id"}));

    // The data folder gone: the save fails and does not create it again.
    fs::remove_all(dir.path());
    ASSERT_FALSE(save_accounts(*store).ok());
    EXPECT_FALSE(fs::exists(dir.path()));
    fs::create_directory(dir.path());
}

// An array holding arrays, `levels` deep in all.
nlohmann::json nested_arrays(int levels) {
    // One level is the empty array itself, so the loop starts at 1 and wraps once for each further
    // level: 3 gives [[[]]].
    nlohmann::json v = nlohmann::json::array();
    for (int i = 1; i < levels; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(v));
        // The finished array becomes the inner value of the next round, so the nesting grows
        // outwards without recursion.
        v = std::move(outer);
    }
    return v;
}

// The file holds the array of records, the record and then the signatures: 2 levels above them.
TEST(StoreWrites, NothingIsWrittenThatTheReaderWouldRefuse) {
    TempDir dir;
    auto store = load(dir.path()).store;
    store->accounts.push_back(*parse_accounts_file("[" + record() + "]")->begin());
    ASSERT_TRUE(save_accounts(*store).ok());
    const std::string before = read_file(dir / "accounts.json");
    // A copy, not a reference: it is compared later with a record that the patches may have
    // changed.
    const AccountRecord stored = store->accounts.front();

    struct Case {
        int levels;
        // With the 2 levels above the signatures, 125 makes 127 and can be read back, while 126
        // makes 128 and cannot.
        bool saved;
    } cases[] = {{125, true}, {126, false}, {130, false}};
    for (const auto& c : cases) {
        AccountPatch patch;
        patch.signatures.emplace(nested_arrays(c.levels));
        auto patched = apply_account_patch(*store, "a1", patch);
        EXPECT_EQ(patched.ok(), c.saved) << c.levels;
        if (!c.saved) {
            EXPECT_EQ(patched.error().code, "parse");
            EXPECT_THAT(patched.error().message,
                        testing::StartsWith("accounts.json was left as it was: its new text would not read back "
                                            "(recursion limit exceeded at line "));
            // nothing changed: not the record in memory, not the file
            EXPECT_EQ(store->accounts.front(), stored) << c.levels;
            EXPECT_EQ(read_file(dir / "accounts.json"), before) << c.levels;
            continue;
        }
        // what was written reads back at the next start
        auto reloaded = load(dir.path());
        ASSERT_EQ(reloaded.store->accounts.size(), 1u) << reloaded.log;
        EXPECT_EQ(reloaded.store->accounts.front().signatures, nested_arrays(c.levels));
        // A patch that holds an empty value clears the signatures, while an untouched patch member
        // would leave them alone. This brings record and file back to the stored form that the
        // next cases compare with.
        patch.signatures.emplace(std::nullopt);
        ASSERT_TRUE(apply_account_patch(*store, "a1", patch).ok());
    }

    // The writer itself checks, whoever changed the list: the old file stays.
    store->accounts.front().templates = nested_arrays(126);
    // The templates were set directly and not through a patch. They sit as deep in the file as the
    // signatures, so 126 levels again make 128.
    auto saved = save_accounts(*store);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code, "parse");
    EXPECT_EQ(read_file(dir / "accounts.json"), before);
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"accounts.json", "device-id"}));
    // and so does the sign-in's insert
    AccountRecord deep = stored;
    // A new id makes this an insert. Had the record stayed in the list after the failed write, the
    // size below would be 2.
    deep.id = "a2";
    deep.categories = nested_arrays(127);
    // The good record goes back first, so that the new one is the only reason for the refusal.
    store->accounts.front() = stored;
    EXPECT_EQ(upsert_account(*store, deep).error().code, "parse");
    EXPECT_EQ(store->accounts.size(), 1u);
}

TEST(StoreWrites, TheTemporaryNameIsNeverFollowedOrReused) {
    TempDir dir;
    const fs::path target = dir / "contacts.json";
    // Reading the counter does not advance it, so the next write will take this very number. No
    // other write may come between this line and that one.
    const auto next = temp_file_counter.load();
    const fs::path tmp = temp_path_for(target, next);
    EXPECT_EQ(tmp.filename().string(), ".contacts.json." + std::to_string(::getpid()) + "." + std::to_string(next) + ".tmp");
    write_file(dir / "elsewhere", "untouched");
    // A link now waits under the temporary name. A writer that opened it in the ordinary way would
    // follow it and overwrite "elsewhere"; this one has to fail because the name exists.
    fs::create_symlink(dir / "elsewhere", tmp);
    auto written = write_file_atomically(target, "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, "io");
    EXPECT_EQ(read_file(dir / "elsewhere"), "untouched");
    EXPECT_FALSE(fs::exists(target));
    // The next write takes a fresh name.
    EXPECT_TRUE(write_file_atomically(target, "{}").ok());
    // The failed attempt used up its number: the link still holds the old name, so this write can
    // only have worked under another.
    EXPECT_EQ(read_file(target), "{}");
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    // lstat describes a link itself and not the file it points to. A path that cannot be examined
    // gives 0, which has no file type and so fails the S_ISREG check as well.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

TEST(StoreWrites, TheTargetIsReplacedNeverWrittenThroughAndKeepsItsMode) {
    // A new file's mode depends on the umask; fixing it at 022 makes the expected 0644 the same in
    // every environment.
    const mode_t old_umask = ::umask(022);
    // The private mode gives 0600 whatever was there before. The user's mode keeps the old
    // permission bits but not the set-id bits, so 04755 becomes 0755. A link has no bits to pass
    // on: its replacement gets the mode of a new file.
    struct Case {
        const char* what;
        enum { none, file, link, dangling } before;
        mode_t old_mode;
        FileMode mode;
        mode_t expected;
    } cases[] = {
        {"a new store file", Case::none, 0, kPrivateFileMode, 0600},
        {"a new file of the user's", Case::none, 0, kUserFileMode, 0644},
        {"a store file someone made readable", Case::file, 0644, kPrivateFileMode, 0600},
        {"a file of the user's keeps its bits", Case::file, 0640, kUserFileMode, 0640},
        {"a private file saved over by the user", Case::file, 0600, kUserFileMode, 0600},
        {"a read-only file", Case::file, 0444, kUserFileMode, 0444},
        {"set-id bits are not carried over", Case::file, 04755, kUserFileMode, 0755},
        {"a link to another file", Case::link, 0, kPrivateFileMode, 0600},
        {"a link to nothing", Case::dangling, 0, kUserFileMode, 0644},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path target = dir / "accounts.json", elsewhere = dir / "elsewhere";
        if (c.before == Case::file) {
            write_file(target, "old");
            ::chmod(target.c_str(), c.old_mode);
        }
        if (c.before == Case::link) {
            write_file(elsewhere, "untouched");
            ::chmod(elsewhere.c_str(), 0640);
        }
        if (c.before == Case::link || c.before == Case::dangling) fs::create_symlink(elsewhere, target);

        // This also works for the file with mode 0444: a rename needs write permission on the
        // folder, not on the file it replaces.
        ASSERT_TRUE(write_file_atomically(target, "new", c.mode).ok()) << c.what;
        // Where a link stood there is now a regular file, so the link was replaced and not
        // followed.
        EXPECT_TRUE(S_ISREG(mode_of(target))) << c.what;
        EXPECT_EQ(mode_of(target) & 07777, c.expected) << c.what;
        EXPECT_EQ(read_file(target), "new") << c.what;
        if (c.before == Case::link) {
            EXPECT_EQ(read_file(elsewhere), "untouched") << c.what;
            EXPECT_EQ(mode_of(elsewhere) & 07777, 0640u) << c.what;
        }
        if (c.before == Case::dangling) {
            // symlink_status does not follow links, so this shows that nothing at all was created
            // where the dangling link pointed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << c.what;
        }
        const auto expected_names = c.before == Case::link ? std::vector<fs::path>{"accounts.json", "elsewhere"}
                                                           : std::vector<fs::path>{"accounts.json"};
        EXPECT_EQ(files_in(dir.path()), expected_names) << c.what;
    }
    ::umask(old_umask);
}

TEST(StoreWrites, AWriteThatFailsMidwayLeavesTheOldFileAsItWas) {
    TempDir dir;
    const fs::path target = dir / "contacts.json";
    const std::string old_content(3000, 'o');
    write_file(target, old_content);
    ::chmod(target.c_str(), 0640);
    // Declared outside the block because the result is checked after the limit has been lifted.
    CommandResult<void> written;
    {
        // The new text of 100000 bytes passes the limit of 4096, so the write fails after it has
        // begun. The limit covers the write alone, not the checks below or the messages they
        // print.
        pelora_test::FileSizeLimit limit(4096);
        written = write_file_atomically(target, std::string(100000, 'n'), kUserFileMode);
    }
    ASSERT_FALSE(written.ok());
    // The text is the system's own message for EFBIG, passed on in the error.
    EXPECT_EQ(written.error(), (CommandError{"io", "File too large"}));
    EXPECT_EQ(read_file(target), old_content);
    EXPECT_EQ(mode_of(target) & 07777, 0640u);
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"contacts.json"}));

    // a path without a file name
    EXPECT_EQ(write_file_atomically(dir.path() / "", "x").error().code, "io");
    EXPECT_EQ(files_in(dir.path()), (std::vector<fs::path>{"contacts.json"}));
}

TEST(StoreAccessors, LookupsColoursAndRemoval) {
    TempDir dir;
    auto store = load(dir.path()).store;
    EXPECT_EQ(default_account_color(*store), "#0F6CBD");
    ASSERT_TRUE(save_accounts(*store).ok());
    EXPECT_EQ(read_file(dir / "accounts.json"), "[]");

    AccountRecord base = *parse_accounts_file("[" + record() + "]")->begin();
    for (int i = 0; i < 7; ++i) {
        AccountRecord r = base;
        r.id = "id-" + std::to_string(i);
        r.email = "user" + std::to_string(i) + "@example.org";
        if (i == 6) {
            // Six accounts give the first colour again. Every record here carries #0F6CBD, so the
            // choice follows the number of accounts and not the colours in use.
            EXPECT_EQ(default_account_color(*store), "#0F6CBD");
        }
        store->accounts.push_back(r);
    }
    EXPECT_EQ(default_account_color(*store), "#8764B8");
    store->accounts[1].email = "straße@example.org";

    EXPECT_TRUE(account_by_id(*store, "id-3"));
    EXPECT_FALSE(account_by_id(*store, "ID-3"));
    // An email is matched without regard to ASCII case, while an id has to match exactly. Blanks
    // are not trimmed from either side of the address.
    EXPECT_EQ(account_by_email(*store, "USER2@Example.ORG")->id, "id-2");
    EXPECT_FALSE(account_by_email(*store, " user2@example.org"));
    // Only ASCII letters are folded. "SS" and the capital "ẞ" are therefore different from "ß",
    // while the last lookup leaves "ß" as it is and changes only letters around it.
    EXPECT_FALSE(account_by_email(*store, "STRASSE@example.org"));
    EXPECT_FALSE(account_by_email(*store, "STRAẞE@example.org"));
    EXPECT_EQ(account_by_email(*store, "STRAße@EXAMPLE.org")->id, "id-1");

    auto none = remove_account_record(*store, "unknown");
    ASSERT_TRUE(none.ok());
    // An unknown id is no error: the call succeeds with an empty value, and the file is saved all
    // the same. It held "[]" until now, so the 7 records come from this call.
    EXPECT_FALSE(*none);
    EXPECT_EQ(parse_accounts_file(read_file(dir / "accounts.json"))->size(), 7u);  // still rewritten
    auto removed = remove_account_record(*store, "id-0");
    ASSERT_TRUE(removed.ok() && *removed);
    // The removed record is handed back to the caller, and the others keep their order, so id-1 is
    // now the first.
    EXPECT_EQ((*removed)->email, "user0@example.org");
    EXPECT_EQ(list_account_records(*store).front().id, "id-1");
    EXPECT_EQ(parse_accounts_file(read_file(dir / "accounts.json"))->size(), 6u);
}

}  // namespace
