// Our mbox files against another mbox implementation: Debian's Python reads what we write with the same
// count and bytes, and what it writes splits back into the messages it was given.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "mbox/mbox.hpp"
#include "mbox/splitter.hpp"

namespace h = velomir_harness;
using namespace kavrin_core::mbox;
using Messages = std::vector<std::string>;

namespace {

// Under -c the first argument is the mode and the second the path. Messages pass in both
// directions as hex inside JSON, since JSON text cannot hold bytes such as 0xFF. In read mode
// create=False makes a missing file an error instead of an empty mailbox.
constexpr const char* kScript = R"(
import json, mailbox, sys
mode, path = sys.argv[1], sys.argv[2]
if mode == "read":
    box = mailbox.mbox(path, create=False)
    print(json.dumps([{"from": box.get_message(k).get_from(), "hex": box.get_bytes(k).hex()} for k in box.keys()]))
else:
    box = mailbox.mbox(path)
    for m in json.load(sys.stdin):
        box.add(bytes.fromhex(m))
    box.flush()
    box.close()
)";

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a byte above 0x7F in a signed char would give a negative index.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string unhex(std::string_view h) {
    // Handles lower-case digits only, which is what hex above and Python's bytes.hex() produce:
    // "3a" gives 3 * 16 + 10 = 58.
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(v(h[i]) * 16 + v(h[i + 1])));
    return out;
}

std::string temp_path(const std::string& name) { return h::harness_root() + "/" + name; }

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Messages split_file(std::string_view name, std::string_view data) {
    MailFileSplitter s{name};
    Messages out;
    for (std::size_t at = 0; at < data.size(); at += 4096) {
        // The same chunk is offered again until no message comes out, as one chunk can complete
        // several short ones.
        std::string_view in = data.substr(at, 4096);
        while (auto m = s.next(in)) out.push_back(std::move(*m));
    }
    // The last message has no separator after it, so only the end of input completes it.
    if (auto m = s.finish()) out.push_back(std::move(*m));
    return out;
}

}  // namespace

TEST(MboxPython, ReadsWhatWeWrite) {
    // An empty python_bytes means that the expected text is worked out from raw further down,
    // which spares writing out the long body.
    struct Case { std::string raw; std::optional<std::string> date; std::string python_bytes; std::string python_from; };
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of a long body\r\n";
    // The separator line carries UTC: 02:44:25 -0700 becomes 09:44:25, and a message without a
    // date gets the start of 1970. Lines that begin with "From ", quoted already or not, gain one
    // more ">", and Python returns them with it. A missing final line end is added.
    const std::vector<Case> cases = {
        {"Subject: a\r\n\r\nFrom the start\r\n>From quoted\r\nend", "17-Jul-1996 02:44:25 -0700",
         "Subject: a\n\n>From the start\n>>From quoted\nend\n", "MAILER-DAEMON Wed Jul 17 09:44:25 1996"},
        {"Subject: b\n\nbody\n\n", std::nullopt, "Subject: b\n\nbody\n\n", "MAILER-DAEMON Thu Jan  1 00:00:00 1970"},
        {"From bob Mon Jan  1 10:00:00 2024\r\nSubject: c\r\n\r\nx\r\n", "01-Feb-2024 09:05:00 +0000",
         ">From bob Mon Jan  1 10:00:00 2024\nSubject: c\n\nx\n", "MAILER-DAEMON Thu Feb  1 09:05:00 2024"},
        {"Subject: 8 bit\r\n\r\n\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xFF\r\n", std::nullopt,
         "Subject: 8 bit\n\n\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xFF\n", "MAILER-DAEMON Thu Jan  1 00:00:00 1970"},
        {"Subject: big\r\n\r\n" + big, std::nullopt, "", "MAILER-DAEMON Thu Jan  1 00:00:00 1970"},
    };
    std::string file;
    Messages ours;
    for (const auto& c : cases) {
        append_mbox_message(file, c.date, c.raw);
        // What our own reader should return later: the raw message in the form single_message
        // gives it.
        ours.push_back(*single_message(c.raw));
    }
    const std::string path = temp_path("ours.mbox");
    write_file(path, file);
    const auto r = h::run({h::python3(), "-c", kScript, "read", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto got = nlohmann::json::parse(r.out);
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string want = cases[i].python_bytes;
        if (want.empty()) {  // the big one: LF line ends, nothing else changed
            // Drops a carriage return only where a line feed follows; a lone one would stay.
            for (std::size_t p = 0; p < cases[i].raw.size(); ++p)
                if (cases[i].raw.compare(p, 2, "\r\n") != 0) want.push_back(cases[i].raw[p]);
        }
        EXPECT_EQ(unhex(got[i]["hex"].get<std::string>()), want) << i;
        EXPECT_EQ(got[i]["from"], cases[i].python_from) << i;
    }
    // The same bytes that Python has just read also go through our reader, which has to undo the
    // quoting.
    EXPECT_EQ(read_single_or_mbox("ours.mbox", file), ours);
}

TEST(MboxPython, WeSplitWhatItWrote) {
    // The inputs mix line ends, trailing empty lines, a leading separator line and bytes that are
    // not valid UTF-8.
    const Messages raws = {
        "Subject: crlf\r\n\r\nFrom the start\r\nbody",
        "Subject: lf\n\nx\n",
        "Subject: empty lines at the end\n\nx\n\n\n",
        "From bob Mon Jan  1 10:00:00 2024\nSubject: its own from line\n\ny\n",
        "Subject: 8 bit\n\n\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xFF\n",
    };
    nlohmann::json in = nlohmann::json::array();
    for (const auto& m : raws) in.push_back(hex(m));
    const std::string path = temp_path("python.mbox");
    // The script adds to an existing mailbox, so a file left by an earlier run would bring extra
    // messages. If there is none, the failed removal does no harm.
    std::remove(path.c_str());
    const auto r = h::run({h::python3(), "-c", kScript, "write", path}, in.dump());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string data = h::read_file(path);
    // What it was given, with CR LF line ends; its own "From " line is a separator, not message text.
    const Messages want = {"Subject: crlf\r\n\r\nFrom the start\r\nbody\r\n", "Subject: lf\r\n\r\nx\r\n",
                           "Subject: empty lines at the end\r\n\r\nx\r\n\r\n\r\n",
                           "Subject: its own from line\r\n\r\ny\r\n",
                           "Subject: 8 bit\r\n\r\n\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xFF\r\n"};
    EXPECT_EQ(read_single_or_mbox("python.mbox", data), want);
    EXPECT_EQ(read_single_or_mbox("python.eml", data), want);  // mbox by its first line
    // The splitter used directly must agree with the whole-file reader.
    EXPECT_EQ(split_file("python.mbox", data), want);
}
