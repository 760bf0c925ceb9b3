// The file, picture, people and print commands through the dispatcher, with a recording shell and
// scripted dialogs (no network).

#include <filesystem>
#include <sys/stat.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "commands/dispatch.hpp"
#include "commands/handlers.hpp"
#include "files/picked_files.hpp"
#include "print/print_documents.hpp"
#include "state/app_state.hpp"
#include "store/records.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace pelora_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using pelora_test::read_file;
using pelora_test::write_file;

// Sends commands the way a window would: a test queues dialog answers in the shell, passes a name
// and JSON arguments to call(), and compares the reply with what the shell recorded and what lies
// on disk. call() runs the io context on the test's own thread until the responder is answered, so
// completions posted by the pool run inside it. The state, print store and picture choices are the
// objects managed by app.states, held here too so that tests can seed and inspect them. A dialog
// with no queued answer counts as cancelled.
class FileCommands : public ::testing::Test {
protected:
    pelora_test::TempDir dir;
    pelora_test::RecordingShell shell;
    asio::io_context io;
    // the pool's completions release their work after they are posted: the context must not stop
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    // Members are built in this order, and app takes the executors of io and pool, so both must
    // come before it. At the end the pool's destructor joins its threads while io still exists.
    asio::thread_pool pool{2};
    App app{shell, io.get_executor(), pool.get_executor(), {}};
    std::shared_ptr<AppState> state =
        app.states.manage(std::make_shared<AppState>(load_store(dir / "data"), "", AppServices{}));
    std::shared_ptr<print::PrintDocumentStore> docs = app.states.manage(std::make_shared<print::PrintDocumentStore>());
    std::shared_ptr<PickedPictures> pictures = app.states.manage(std::make_shared<PickedPictures>());
    // Starts at 3600 s, which leaves room to record a choice 601 s in the past.
    PickedFiles::Clock::time_point clock_now{std::chrono::hours(1)};

    // The lambda reads clock_now when it is called, so moving that field takes effect without
    // setting the clock again.
    FileCommands() { pictures->set_clock([this] { return clock_now; }); }

    struct Reply {
        bool ok;
        ordered_json value;
        std::string text;
        // nlohmann's value() throws on anything but an object, so null and list answers are turned
        // away first.
        std::string code() const { return value.is_object() ? value.value("code", "") : ""; }
    };
    // A refusal is an ordinary result here: the reply carries the error object and the test
    // decides what it expected.
    Reply call(const std::string& name, json args = json::object(), const std::string& label = "main") {
        auto responder = std::make_shared<pelora_test::RecordingResponder>();
        shell::Invocation inv{name, std::move(args), label, responder};
        // True is expected for refused arguments too, because the refusal travels through the
        // responder.
        EXPECT_TRUE(commands::dispatch_command(app, inv));
        // The deadline is there to end a hang. The work guard keeps run_one_for from returning at
        // once when nothing is queued, so a turn waits up to 20 ms for the pool to post something.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (responder->calls == 0 && std::chrono::steady_clock::now() < end) io.run_one_for(20ms);
        EXPECT_EQ(responder->calls, 1) << name;
        return {responder->ok, responder->value(), responder->text};
    }
    std::string put(const std::string& name, const std::string& bytes) {
        write_file(dir / name, bytes);
        return (dir / name).string();
    }
};

// ---- save_text_file ----

TEST_F(FileCommands, SaveTextFileChecksTheNameThenTheSizeThenShowsTheDialog) {
    const std::string limit(16777216, 'a');
    // The last extension counts, in any letter case, so Contacts.VCF and list.csv.txt pass. A name
    // that is nothing but .csv is refused. In a/b:c.csv the slash and the colon each become an
    // underscore before the dialog sees the name.
    struct Case {
        std::string name;
        // A pointer keeps the 16 MiB text (16777216 bytes) out of the table; null stands for the
        // one-byte content x.
        const std::string* content;
        std::string answer;    // the error text, or "null"
        std::string proposed;  // what the dialog suggests ("" when no dialog opens)
    } cases[] = {
        {"Contacts.VCF", nullptr, "null", "Contacts.VCF"},
        {"list.csv.txt", nullptr, "null", "list.csv.txt"},
        {"a/b:c.csv", nullptr, "null", "a_b_c.csv"},
        {"notes.text", nullptr, R"({"code":"badRequest","message":"Only .vcf, .csv and .txt files can be saved this way"})", ""},
        {"card.vcard", nullptr, R"({"code":"badRequest","message":"Only .vcf, .csv and .txt files can be saved this way"})", ""},
        {".csv", nullptr, R"({"code":"badRequest","message":"Only .vcf, .csv and .txt files can be saved this way"})", ""},
        {"contacts", nullptr, R"({"code":"badRequest","message":"Only .vcf, .csv and .txt files can be saved this way"})", ""},
        {"big.txt", &limit, "null", "big.txt"},
    };
    for (const auto& c : cases) {
        const auto before = shell.save_requests().size();
        // No save answer is queued, so an opened dialog is cancelled, which is answered with null
        // and not with an error.
        auto r = call("save_text_file", {{"name", c.name}, {"content", c.content ? *c.content : "x"}});
        EXPECT_EQ(r.text, c.answer) << c.name;
        const auto requests = shell.save_requests();
        if (c.proposed.empty()) {
            EXPECT_EQ(requests.size(), before) << c.name;
        } else {
            ASSERT_EQ(requests.size(), before + 1) << c.name;
            EXPECT_EQ(requests.back().default_name, c.proposed);
            EXPECT_TRUE(requests.back().filters.empty());
        }
    }
    // one byte over the limit; with a wrong name too, the name is refused first
    const std::string over = limit + "a";
    EXPECT_EQ(call("save_text_file", {{"name", "big.txt"}, {"content", over}}).text,
              R"({"code":"tooLarge","message":"The file is too large"})");
    EXPECT_EQ(call("save_text_file", {{"name", "big.exe"}, {"content", over}}).code(), "badRequest");

    // saved as its UTF-8 bytes, line ends as given
    shell.save_answers.push_back((dir / "out.vcf").string());
    EXPECT_TRUE(call("save_text_file", {{"name", "out.vcf"}, {"content", "BEGIN:VCARD\r\nFN:\u0644\u064a\u0646\u0627\nEND"}}).ok);
    // The CRLF after the first line and the bare LF after the second both survive, and the four
    // letters after FN: are compared as their 8 UTF-8 bytes.
    EXPECT_EQ(read_file(dir / "out.vcf"), "BEGIN:VCARD\r\nFN:\u0644\u064a\u0646\u0627\nEND");
}

// ---- pick_attachments ----

TEST_F(FileCommands, PickAttachmentsAnswersEachFileAndRemembersItsPath) {
    const std::string pdf = put("Report.pdf", std::string(1234, 'p'));
    const std::string photo = put("photo.JPG", "jpg");
    const std::string readme = put("README", "");
    const std::string gone = (dir / "gone.zip").string();
    // Six answers go in and four come out: the relative path and the file: address are dropped,
    // while gone.zip, which does not exist, stays with size 0.
    shell.open_answers.push_back(std::vector<std::string>{pdf, "relative/x.txt", photo, readme, gone, "file:///etc/passwd"});
    auto r = call("pick_attachments");
    ASSERT_TRUE(r.ok) << r.text;
    // ordered_json compares members in order, so their sequence is checked as well. The type comes
    // from the name: photo.JPG holds no picture data, and README, without an extension, falls back
    // to application/octet-stream.
    EXPECT_EQ(r.value, ordered_json::parse(
        R"([{"filename":"Report.pdf","mimeType":"application/pdf","size":1234,"path":")" + pdf + R"("},)"
        R"({"filename":"photo.JPG","mimeType":"image/jpeg","size":3,"path":")" + photo + R"("},)"
        R"({"filename":"README","mimeType":"application/octet-stream","size":0,"path":")" + readme + R"("},)"
        R"({"filename":"gone.zip","mimeType":"application/zip","size":0,"path":")" + gone + R"("}])"));
    ASSERT_EQ(shell.open_requests().size(), 1u);
    EXPECT_TRUE(shell.open_requests()[0].multiple);
    EXPECT_TRUE(shell.open_requests()[0].filters.empty());
    // every answered path is remembered for the message builder, and nothing else
    for (const auto& p : {pdf, photo, readme, gone}) EXPECT_TRUE(state->chosen_attachments.was_chosen(p)) << p;
    EXPECT_FALSE(state->chosen_attachments.was_chosen("relative/x.txt"));
    EXPECT_FALSE(state->chosen_attachments.was_chosen((dir / "report.pdf").string()));

    EXPECT_EQ(call("pick_attachments").text, "[]");  // cancelled
}

// ---- pick_images and read_image_file ----

TEST_F(FileCommands, APictureIsReadOnlyWhileItsChoiceLives) {
    // Both pictures exist and begin with the 8-byte PNG signature, so the refusals below come from
    // the choice and not from the content.
    const std::string png = put("a.png", std::string("\x89PNG\r\n\x1a\n", 8) + "data");
    const std::string other = put("b.png", std::string("\x89PNG\r\n\x1a\n", 8));
    shell.open_answers.push_back(std::vector<std::string>{png, "not/local.png"});
    auto picked = call("pick_images");
    EXPECT_EQ(picked.value, ordered_json::array({png}));
    ASSERT_EQ(shell.open_requests().size(), 1u);
    const auto options = shell.open_requests()[0];
    EXPECT_TRUE(options.multiple);
    ASSERT_EQ(options.filters.size(), 1u);
    EXPECT_EQ(options.filters[0].name, "Pictures");
    EXPECT_EQ(options.filters[0].extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "jfif"}));

    const std::string refused = R"({"code":"notFound","message":"That picture was not chosen in the picture dialog"})";
    auto read = [&](const std::string& path) { return call("read_image_file", {{"path", path}}); };
    clock_now += 600s;  // exactly 600 s later: still readable, twice
    auto r = read(png);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, R"({"dataBase64":")" + kavrin_core::base64_encode(read_file(png)) + R"(","mimeType":"image/png"})");
    EXPECT_TRUE(read(png).ok);
    EXPECT_EQ(read(other).text, refused);  // never chosen
    EXPECT_EQ(read((dir / "A.png").string()).text, refused);  // chosen, but sent back in other letter case
    // Reading at 600 s did not renew the choice: one nanosecond later it is refused, and the
    // refused read leaves the store empty.
    clock_now += 1ns;
    EXPECT_EQ(read(png).text, refused);
    EXPECT_EQ(pictures->size(), 0u);

    // a cancelled dialog answers [] and still prunes
    pictures->record({other}, clock_now - 601s);
    // b.png was recorded as 601 s old, so it has to go even though the dialog brought no new
    // pictures.
    EXPECT_EQ(call("pick_images").text, "[]");
    EXPECT_EQ(pictures->size(), 0u);
}

// The 8 MB of the message are 8388608 bytes. The signature takes 8 of them, so the filler is
// 8388600 bytes for the picture that fits and 8388601 for the one that does not.
TEST_F(FileCommands, PicturesOfEightMebibytesAndOneByteMore) {
    const std::string head("\x89PNG\r\n\x1a\n", 8);
    const std::string at = put("at.png", head + std::string(8388608 - 8, 'x'));
    const std::string over = put("over.png", head + std::string(8388609 - 8, 'x'));
    pictures->record({at, over}, clock_now);
    EXPECT_TRUE(call("read_image_file", {{"path", at}}).ok);
    EXPECT_EQ(call("read_image_file", {{"path", over}}).text,
              R"({"code":"tooLarge","message":"The picture is larger than 8 MB"})");
}

// ---- address book ----

TEST_F(FileCommands, TheAddressBookIsCheckedThenWrittenWithItsKeysSorted) {
    const fs::path file = dir / "data" / "address_book.json";
    EXPECT_EQ(call("get_address_book").text, R"({"groups":[],"people":[]})");
    const std::string outline = R"({"code":"badRequest","message":"The address book must have a people list and a groups list"})";
    for (const char* bad : {R"({"people": []})", R"({"people": {}, "groups": []})", "[]", "null", R"("book")",
                            R"({"people": [], "groups": null})"}) {
        EXPECT_EQ(call("save_address_book", {{"book", json::parse(bad)}}).text, outline) << bad;
    }
    // The checks come before any write, so refused books leave no file behind, and neither does
    // the read above.
    EXPECT_FALSE(fs::exists(file));

    // Unknown members such as zeta are kept. nlohmann::json orders members by key at every depth,
    // so the person's name, id and emails come back as emails, id, name.
    auto saved = call("save_address_book",
                      {{"book", json::parse(R"({"zeta": 1, "people": [{"name": "Lina", "id": "p1", "emails": []}], "groups": []})")}});
    EXPECT_EQ(saved.text, "null");
    const std::string sorted = R"({"groups":[],"people":[{"emails":[],"id":"p1","name":"Lina"}],"zeta":1})";
    EXPECT_EQ(call("get_address_book").text, sorted);
    EXPECT_EQ(json::parse(read_file(file)).dump(), sorted);
    EXPECT_NE(read_file(file).find("\n  \"groups\": []"), std::string::npos);  // pretty, two spaces

    // exactly 5242880 compact bytes are taken, one more is refused and touches nothing
    const std::string frame = R"({"groups":[],"people":[""]})";
    // Builds a book whose compact text has exactly the size asked for: the frame is 27 bytes, so
    // 5242880 needs 5242853 letters. bytes must be at least 27, or the subtraction wraps.
    auto book_of = [&](std::size_t bytes) {
        return json{{"groups", json::array()}, {"people", json::array({std::string(bytes - frame.size(), 'x')})}};
    };
    ASSERT_EQ(book_of(5242880).dump().size(), 5242880u);
    // The limit of 5 MiB applies to the compact text; the indented file on disk is larger.
    EXPECT_EQ(call("save_address_book", {{"book", book_of(5242880)}}).text, "null");
    const std::string at_limit = read_file(file);
    EXPECT_EQ(call("save_address_book", {{"book", book_of(5242881)}}).text,
              R"({"code":"tooLarge","message":"The address book is too large"})");
    EXPECT_EQ(read_file(file), at_limit);
    EXPECT_EQ(call("get_address_book").text.size(), 5242880u);
}

// A save is all or nothing: the book in memory may change only once the file is in place. [1] is
// saved, saving [2] fails, and a read must still give [1], or memory and disk would disagree.
TEST_F(FileCommands, AFailedWriteLeavesTheFileAndTheBookInMemory) {
    const fs::path file = dir / "data" / "address_book.json";
    ASSERT_TRUE(call("save_address_book", {{"book", json::parse(R"({"people": [1], "groups": []})")}}).ok);
    const std::string before = read_file(file);
    // a folder in the file's place: the rename fails
    fs::remove(file);
    // rename() cannot put a regular file over a directory, and unlike taking away write permission
    // this holds for root as well.
    fs::create_directory(file);
    auto r = call("save_address_book", {{"book", json::parse(R"({"people": [2], "groups": []})")}});
    EXPECT_EQ(r.code(), "io") << r.text;
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_EQ(call("get_address_book").text, R"({"groups":[],"people":[1]})");
    // A failed save has to remove its temporary file too, or leftovers would gather in the data
    // folder.
    for (const auto& e : fs::directory_iterator(dir / "data"))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // and once the way is free again, the next save writes the new book
    fs::remove(file);
    ASSERT_TRUE(call("save_address_book", {{"book", json::parse(R"({"people": [2], "groups": []})")}}).ok);
    EXPECT_NE(read_file(file), before);
}

// The limit for saving must not exceed the depth the reader takes, or a book could be saved with
// success and then fail to load.
TEST_F(FileCommands, ABookNestedDeeperThanTheReaderTakesIsRefused) {
    auto nested = [](std::size_t depth) {
        // the book itself is the first level
        json inner = json::array();
        // Wraps depth - 3 lists around the innermost one; the people list and the book add the
        // last two levels. For 127 that is 124 + 1 + 2. depth must be at least 3.
        for (std::size_t i = 2; i < depth - 1; ++i) inner = json::array({std::move(inner)});
        return json{{"groups", json::array()}, {"people", json::array({std::move(inner)})}};
    };
    EXPECT_EQ(call("save_address_book", {{"book", nested(127)}}).text, "null");
    // what was written reads back at the next start
    EXPECT_TRUE(parse_address_book_file(read_file(dir / "data" / "address_book.json")));
    EXPECT_EQ(call("save_address_book", {{"book", nested(128)}}).text,
              R"({"code":"badRequest","message":"The address book is nested more than 127 levels deep"})");
}

// ---- list_contacts ----

TEST_F(FileCommands, ContactsAreFilteredAndOrdered) {
    auto add = [&](std::string email, std::optional<std::string> name, std::uint32_t count, std::string last) {
        state->store().contacts[email] = Contact{email, std::move(name), count, std::move(last)};
    };
    add("omar@example.org", "\u00d6mer Ali", 3, "2024-01-02");
    add("lina@example.org", "Lina", 5, "2024-01-01");
    add("zed@example.org", std::nullopt, 3, "2024-01-02");
    add("adam@example.org", "ADAM", 3, "2024-01-03");
    add("sara@example.net", "Sara", 1, "2024-02-01");
    auto emails = [&](json query) {
        auto r = call("list_contacts", {{"query", query}});
        std::vector<std::string> out;
        for (const auto& c : r.value) out.push_back(c["email"]);
        return out;
    };
    // The higher count comes first, then the later date: lina has 5, adam's date is later than
    // that of omar and zed, and sara is last with 1 despite the newest date. omar and zed tie on
    // both and stand in address order.
    const std::vector<std::string> all = {"lina@example.org", "adam@example.org", "omar@example.org",
                                          "zed@example.org", "sara@example.net"};
    // Null, empty and blank queries, U+3000 included, give everyone. The others are trimmed and
    // compared without letter case against address and name; EXAMPLE.ORG leaves out sara, whose
    // address ends in example.net.
    struct Case {
        json query;
        std::vector<std::string> found;
    } cases[] = {
        {nullptr, all},
        {"", all},
        {" \t\u3000", all},
        {"EXAMPLE.ORG", {"lina@example.org", "adam@example.org", "omar@example.org", "zed@example.org"}},
        {"  adam ", {"adam@example.org"}},
        {"\u00d6MER", {"omar@example.org"}},  // names lower-cased beyond ASCII
        {"\u00f6mer ali", {"omar@example.org"}},
        {"nobody", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(emails(c.query), c.found) << c.query.dump();
    auto r = call("list_contacts", {{"query", "zed"}});
    EXPECT_EQ(r.text, R"([{"email":"zed@example.org","name":null,"count":3,"lastUsed":"2024-01-02"}])");
}

// ---- print_document ----

TEST_F(FileCommands, OnePrintWindowAndOneDocumentAtATime) {
    // Shortens the wait between a finished load and the print dialog, so that the 300 ms of
    // settle() are ample.
    docs->print_delay = 1ms;
    auto r = call("print_document", {{"html", "<p>first</p>"}, {"title", " Invoice\t\x01 March "}});
    EXPECT_EQ(r.text, "null");
    auto windows = shell.windows();
    ASSERT_EQ(windows.size(), 1u);
    // A copy, because windows is assigned anew below while first is still used.
    const auto first = windows[0];
    const std::string id = first.label.substr(6);
    EXPECT_EQ(first.label, "print-" + id);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(first.print);
    EXPECT_EQ(first.page, id);
    // The tab, the control character and the space between the words shrink to one space, and the
    // outer spaces go.
    EXPECT_EQ(first.title, "Invoice March");
    EXPECT_EQ((std::vector<int>{first.width, first.height, first.min_width, first.min_height}),
              (std::vector<int>{900, 1100, 480, 360}));
    ASSERT_TRUE(docs->find(id));
    EXPECT_EQ(*docs->find(id), "<p>first</p>");
    // the filter holds the document's own address
    EXPECT_TRUE(first.navigation_filter("pelora-print://localhost/" + id + "#top"));
    // A fragment points into the same document, but a query makes it another address, which is
    // refused.
    EXPECT_FALSE(first.navigation_filter("pelora-print://localhost/" + id + "?q"));

    // the print dialog is asked for once, after the first finished load
    auto settle = [&] { io.run_for(300ms); };
    first.on_load(false);
    settle();
    EXPECT_TRUE(shell.printed().empty());
    first.on_load(true);
    first.on_load(true);
    first.on_load(false);
    first.on_load(true);
    settle();
    EXPECT_EQ(shell.printed(), std::vector<std::string>{first.label});

    // a second document destroys the first window, whose document goes with it
    EXPECT_EQ(call("print_document", {{"html", "<p>second</p>"}, {"title", "\x01 \x7f"}}).text, "null");
    windows = shell.windows();
    // windows() still lists the destroyed window, so has_window() is what tells whether one
    // exists.
    ASSERT_EQ(windows.size(), 2u);
    // Control characters and a space leave nothing of the title, so the default takes its place.
    EXPECT_EQ(windows[1].title, "Velomir");
    EXPECT_FALSE(shell.has_window(first.label));
    EXPECT_TRUE(shell.has_window(windows[1].label));
    EXPECT_EQ(docs->size(), 1u);
    EXPECT_FALSE(docs->find(id));
    // Closing the window releases its document, with no further print needed.
    shell.close_window(windows[1].label);
    EXPECT_EQ(docs->size(), 0u);
}

TEST_F(FileCommands, PrintLimitsAndAWindowThatCannotBeBuilt) {
    const std::string limit(67108864, 'p');
    // 67108864 bytes, 64 MiB, still print. ASSERT, because the next line needs an opened window.
    ASSERT_EQ(call("print_document", {{"html", limit}, {"title", "t"}}).text, "null");
    const std::string open = shell.windows().at(0).label;
    EXPECT_EQ(call("print_document", {{"html", limit + "p"}, {"title", "t"}}).text,
              R"({"code":"printTooLarge","message":"The message is too large to print"})");
    EXPECT_TRUE(shell.has_window(open));  // the refused call left the window as it was
    EXPECT_EQ(docs->size(), 1u);

    // Opening now fails after the old window has gone and the new document is stored, so the
    // command has to take the document back and pass on the shell's text under the code app.
    shell.open_window_error = "the web view could not be created";
    EXPECT_EQ(call("print_document", {{"html", "<p>x</p>"}, {"title", "t"}}).text,
              R"({"code":"app","message":"the web view could not be created"})");
    EXPECT_EQ(docs->size(), 0u);  // the old window went, the new document was taken back
}

}  // namespace
}  // namespace pelora_lib
