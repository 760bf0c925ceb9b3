// The ManageSieve reader fed one byte at a time (and in other splits): items, lines, replies, limits.
#include <gtest/gtest.h>

#include "sieve/client/reader.hpp"

using namespace kavrin_core;
using namespace kavrin_core::sieve;

namespace {

using K = SieveItem::Kind;

// What one run of the reader produced. Responses completed before an error stay in the list, so a
// test can check both.
struct Fed {
    std::vector<SieveResponse> responses;
    std::optional<CoreError> error;
    std::string rest;  // bytes left unparsed after the last response
};

// Stands in for the network: appends chunk bytes at a time and takes out the finished responses
// after each piece. The input and the reader live through the whole run, so an item cut in two
// goes on with the next piece. The run ends at the first error, from append or from next. A chunk
// of 0 would never advance.
Fed feed(std::string_view bytes, std::size_t chunk = 1) {
    Fed out;
    SieveInput in;
    SieveResponseReader reader;
    for (std::size_t at = 0; at < bytes.size() && !out.error; at += chunk) {
        if (auto st = in.append(bytes.substr(at, chunk)); !st) {
            out.error = st.error();
            break;
        }
        // One piece can finish several responses, so next is asked until it has none left. Asking
        // once per piece would leave a finished reply waiting for bytes that may not come.
        for (;;) {
            auto r = reader.next(in);
            if (!r) {
                out.error = r.error();
                // Leaves only the inner loop; the outer one then stops because its condition looks
                // at the error.
                break;
            }
            // An empty result is no error: the reader needs more bytes.
            if (!*r) break;
            out.responses.push_back(std::move(**r));
        }
    }
    out.rest = std::string(in.unconsumed());
    return out;
}

SieveItem text_item(std::string t) { return {K::String, std::move(t)}; }
SieveItem atom_item(std::string t) { return {K::Atom, std::move(t)}; }

// A run without an error gives "none", so a single comparison covers both outcomes and prints the
// error when one was not expected.
std::string error_of(const Fed& f) { return f.error ? f.error->display() : "none"; }

}  // namespace

TEST(SieveReader, GreetingReadsTheSameWhateverTheSplit) {
    const std::string greeting =
        "\"IMPLEMENTATION\" \"Example ManageSieve\"\r\n\"SIEVE\" \"fileinto vacation include\"\r\n"
        "\"NOTIFY\" \"mailto\"\r\n\"SASL\" \"PLAIN LOGIN\"\r\n\"STARTTLS\"\r\n\"VERSION\" \"1.0\"\r\nOK \"ready.\"\r\n";
    // Read in one piece, the greeting is the reference for all the splits below.
    const Fed whole = feed(greeting, greeting.size());
    ASSERT_EQ(whole.responses.size(), 1u) << error_of(whole);
    const SieveResponse& r = whole.responses[0];
    EXPECT_EQ(r.status, SieveStatus::Ok);
    EXPECT_EQ(r.code, std::nullopt);
    EXPECT_EQ(r.text, "ready.");
    // The greeting has seven lines, but the last one, OK "ready.", ends the response and goes into
    // status and text instead of the data lines.
    ASSERT_EQ(r.lines.size(), 6u);
    EXPECT_EQ(r.lines[1], (SieveLine{text_item("SIEVE"), text_item("fileinto vacation include")}));
    EXPECT_EQ(r.lines[4], (SieveLine{text_item("STARTTLS")}));
    // These sizes cut the greeting inside words, inside strings and between CR and LF. None of the
    // cuts may change the result or leave bytes behind.
    for (std::size_t chunk : {1, 2, 3, 7, 64}) {
        const Fed split = feed(greeting, chunk);
        ASSERT_EQ(split.responses.size(), 1u) << chunk;
        EXPECT_EQ(split.responses[0], r) << chunk;
        EXPECT_EQ(split.rest, "") << chunk;
    }
}

TEST(SieveReader, WhatEndsAResponse) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t data_lines;
        SieveStatus status;
    };
    // A response ends with a line whose first item is the atom OK, NO or BYE in any case. The same
    // word in quotes, or a longer word such as OKAY, begins a data line. CR, LF and CR LF each end
    // one line, and lines without items are not counted.
    const std::vector<Case> cases = {
        {"upper", "OK\r\n", 0, SieveStatus::Ok},
        {"lower", "ok\r\n", 0, SieveStatus::Ok},
        {"mixed", "Ok done\r\n", 0, SieveStatus::Ok},
        {"no", "no\r\n", 0, SieveStatus::No},
        {"bye", "bYe \"later\"\r\n", 0, SieveStatus::Bye},
        {"quoted OK is data", "\"OK\"\r\nOK\r\n", 1, SieveStatus::Ok},
        {"atom OKAY is data", "OKAY\r\nNO\r\n", 1, SieveStatus::No},
        {"empty lines skipped", "\r\n\"a\"\r\n\r\n\n\"b\" ACTIVE\r\nOK\r\n", 2, SieveStatus::Ok},
        {"lone LF line ends", "\"a\"\n\"b\"\nOK\n", 2, SieveStatus::Ok},
        {"lone CR line ends", "\"a\"\r\"b\"\rOK\r\n", 2, SieveStatus::Ok},
        {"parenthesis first is data", "(x)\r\nOK\r\n", 1, SieveStatus::Ok},
    };
    for (const auto& c : cases) {
        const Fed f = feed(c.bytes);
        // Stops the test before responses[0] is read from an empty list, and shows the reader's
        // error.
        ASSERT_EQ(f.responses.size(), 1u) << c.name << ": " << error_of(f);
        EXPECT_EQ(f.responses[0].lines.size(), c.data_lines) << c.name;
        EXPECT_EQ(f.responses[0].status, c.status) << c.name;
        EXPECT_EQ(f.rest, "") << c.name;
    }
}

TEST(SieveReader, ResponseCodesAndTexts) {
    struct Case {
        std::string bytes;
        std::optional<std::string> code;
        std::string text;
    };
    // A parenthesis right after the status word opens the code. Its first item, string or atom, is
    // the code in upper case, the other items in it are dropped, and the line end closes it if no
    // parenthesis does. The remaining items are joined with single blanks: a "b c" ( d gives "a b
    // c d", its later parenthesis adding nothing, and two empty strings give one blank.
    const std::vector<Case> cases = {
        {"OK (TAG \"pelora-sync\") \"Done\"\r\n", "TAG", "Done"},
        {"NO (nonexistent) \"There is no script by that name\"\r\n", "NONEXISTENT", "There is no script by that name"},
        {"NO (QUOTA/MAXSIZE \"x\") too big\r\n", "QUOTA/MAXSIZE", "too big"},
        {"NO (\"encrypt-needed\")\r\n", "ENCRYPT-NEEDED", ""},
        {"NO (WARNINGS\r\n", "WARNINGS", ""},
        {"NO ()\r\n", std::nullopt, ""},
        {"NO {11}\r\nline 1: bad\r\n", std::nullopt, "line 1: bad"},
        {"OK a \"b c\" ( d\r\n", std::nullopt, "a b c d"},
        {"OK \"\" \"\"\r\n", std::nullopt, " "},
        {"BYE\r\n", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const Fed f = feed(c.bytes);
        ASSERT_EQ(f.responses.size(), 1u) << c.bytes << ": " << error_of(f);
        EXPECT_EQ(f.responses[0].code, c.code) << c.bytes;
        EXPECT_EQ(f.responses[0].text, c.text) << c.bytes;
    }
}

TEST(SieveReader, StringsAndLiterals) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // A literal is taken by its byte count, so quotes and line ends inside it are content: {4}
    // takes two CR LF pairs, and the third ends the line. The plus makes no difference when
    // reading. Each byte that is not valid UTF-8 becomes U+FFFD: \xC3 lacks its second byte, and
    // \xFF is never valid.
    const std::vector<Case> cases = {
        {"synchronising", "{5}\r\nab\"cd\r\nOK\r\n", "ab\"cd"},
        {"non-synchronising", "{5+}\r\nab\"cd\r\nOK\r\n", "ab\"cd"},
        {"plus anywhere", "{+5+}\nhello\r\nOK\r\n", "hello"},
        {"LF only after the brace", "{2}\nab\r\nOK\r\n", "ab"},
        {"empty literal", "{0}\r\n\r\nOK\r\n", ""},
        {"literal keeps CR LF", "{4}\r\n\r\n\r\n\r\nOK\r\n", "\r\n\r\n"},
        {"escaped quote", "\"a\\\"b\"\r\nOK\r\n", "a\"b"},
        {"escaped backslash", "\"a\\\\b\"\r\nOK\r\n", "a\\b"},
        {"any escaped byte", "\"\\x\"\r\nOK\r\n", "x"},
        {"raw CR LF inside", "\"a\r\nb\"\r\nOK\r\n", "a\r\nb"},
        {"invalid UTF-8", "\"a\xC3(\xFF\"\r\nOK\r\n", "a\xEF\xBF\xBD(\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        const Fed f = feed(c.bytes);
        ASSERT_EQ(f.responses.size(), 1u) << c.name << ": " << error_of(f);
        ASSERT_EQ(f.responses[0].lines.size(), 1u) << c.name;
        EXPECT_EQ(f.responses[0].lines[0], (SieveLine{text_item(c.text)})) << c.name;
    }
    // Parentheses and quotes end an atom without a blank before them. A brace announces a literal
    // only at the start of an item, so e{1} is one atom and the f is read as the next line, not as
    // literal data.
    const Fed atoms = feed("a(b)c\"d\"\te{1}\r\nf\r\nOK\r\n");
    ASSERT_EQ(atoms.responses.size(), 1u) << error_of(atoms);
    EXPECT_EQ(atoms.responses[0].lines[0],
              (SieveLine{atom_item("a"), {K::Open, ""}, atom_item("b"), {K::Close, ""}, atom_item("c"), text_item("d"), atom_item("e{1}")}));
    EXPECT_EQ(atoms.responses[0].lines[1], (SieveLine{atom_item("f")}));
}

TEST(SieveReader, MalformedLiterals) {
    // Between the braces there must be digits, with nothing but a plus beside them, and after the
    // closing brace a line end that is LF or CR LF. Several inputs stop at the offending byte, so
    // the error has to come at once and not after more data.
    for (const std::string bytes : {"{}\r\nOK\r\n", "{+}\r\nOK\r\n", "{5x}\r\n", "{5}x", "{5}\rx", "{5} \r\n", "{-1}\r\n"}) {
        const Fed f = feed(bytes);
        EXPECT_EQ(error_of(f), "protocol error: malformed literal from the server") << bytes;
    }
}

TEST(SieveReader, LimitsAtTheirValueAndOneOver) {
    const std::string max_string(kMaxSieveString, 's');
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: read
    };
    // The limit counts the items after the first: the string and 1000 words are read, one more
    // word is refused.
    std::string line_1000 = "\"first\"", line_1001;
    for (int i = 0; i < 1000; ++i) line_1000 += " x";
    line_1001 = line_1000 + " y";
    // The closing OK is not counted, so 1000 data lines in front of it are still accepted.
    std::string lines_1000, lines_1001;
    for (int i = 0; i < 1000; ++i) lines_1000 += "\"s\"\r\n";
    lines_1001 = lines_1000 + "\"t\"\r\n";
    // A literal is judged by its announced size, before any of its data arrives. The long run of
    // nines does not fit into 64 bits and must be refused as oversized, not wrap round to a small
    // number. In "final line over", substr(7) cuts off the quoted "first" so that OK takes its
    // place as the first item.
    const std::vector<Case> cases = {
        {"string at the limit", "\"" + max_string + "\"\r\nOK\r\n", nullptr},
        {"string over", "\"" + max_string + "s\"\r\nOK\r\n", "protocol error: the server sent an oversized string"},
        {"escaped string over", "\"" + max_string + "\\s\"\r\nOK\r\n", "protocol error: the server sent an oversized string"},
        {"literal at the limit", "{4194304+}\r\n" + max_string + "\r\nOK\r\n", nullptr},
        {"literal over", "{4194305}\r\n", "protocol error: the server sent an oversized literal"},
        {"literal overflowing 64 bits", "{99999999999999999999999}\r\n", "protocol error: the server sent an oversized literal"},
        {"atom at the limit", std::string(1024, 'a') + "\r\nOK\r\n", nullptr},
        {"atom over", std::string(1025, 'a') + "\r\nOK\r\n", "protocol error: the server sent an oversized word"},
        {"line at the limit", line_1000 + "\r\nOK\r\n", nullptr},
        {"line over", line_1001 + "\r\nOK\r\n", "protocol error: the server sent an oversized line"},
        {"final line over", "OK" + line_1001.substr(7) + "\r\n", "protocol error: the server sent an oversized line"},
        {"lines at the limit", lines_1000 + "OK\r\n", nullptr},
        {"lines over", lines_1001 + "OK\r\n", "protocol error: the server sent too many lines"},
    };
    for (const auto& c : cases) {
        // Inputs of several megabytes go in larger pieces, since one byte at a time would mean
        // millions of calls; the short ones are still split at every byte.
        const Fed f = feed(c.bytes, c.bytes.size() > 100000 ? kSieveReadChunk : 1);
        if (c.error) {
            EXPECT_EQ(error_of(f), c.error) << c.name;
        } else {
            EXPECT_EQ(error_of(f), "none") << c.name;
            EXPECT_EQ(f.responses.size(), 1u) << c.name;
        }
    }
    // Here max_string fills a literal, which works because the limits for strings and literals are
    // both 4194304.
    EXPECT_EQ(feed("{4194304}\r\n" + max_string + "\r\nOK\r\n", kSieveReadChunk).responses.at(0).lines.at(0).at(0).text.size(),
              kMaxSieveLiteral);
}

TEST(SieveReader, ResponseSizeLimitCountsEveryByteOfOneResponse) {
    // Three full literals and a fourth one that brings the response to the limit exactly.
    const std::string literal = "{4194304}\r\n" + std::string(kMaxSieveLiteral, 'x') + "\r\n";
    const std::string three = literal + literal + literal;
    const auto last = [](std::size_t n) { return "{" + std::to_string(n) + "}\r\n" + std::string(n, 'y') + "\r\n"; };
    // Subtracts the 4 bytes of the closing OK line and the 13 around the last literal's data: two
    // braces, seven digits, and two CR LF pairs. This holds only while n has seven digits, which
    // the size check below confirms.
    const std::size_t n = kMaxSieveResponse - three.size() - 4 - 13;
    const std::string exact = three + last(n) + "OK\r\n";
    ASSERT_EQ(exact.size(), kMaxSieveResponse);
    EXPECT_EQ(error_of(feed(exact, kSieveReadChunk)), "none");
    // A single byte more in the last literal goes over the limit, although that literal by itself
    // is not too large.
    EXPECT_EQ(error_of(feed(three + last(n + 1) + "OK\r\n", 8000)),
              "protocol error: the server sent an oversized response");
    // The count starts again with each response.
    EXPECT_EQ(feed(exact + exact, kSieveReadChunk).responses.size(), 2u);
}

TEST(SieveReader, BytesAfterAResponseStayForTheNextOne) {
    SieveInput in;
    SieveResponseReader reader;
    // One append holds a whole response, a whole data line and a NO that lacks its line end.
    ASSERT_TRUE(in.append("OK\r\n\"a\"\r\nNO").ok());
    auto first = reader.next(in);
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_TRUE(reader.idle());
    // The reader stops right after the line end of the response and takes nothing of the next one.
    EXPECT_EQ(in.unconsumed(), "\"a\"\r\nNO");
    auto second = reader.next(in);
    ASSERT_TRUE(second.ok());
    // NO is not final yet, as more letters could still make it a longer word and thus data. The
    // reader now holds a begun response, so it is no longer idle.
    EXPECT_FALSE(second->has_value());
    EXPECT_FALSE(reader.idle());
    // A line end split after its CR: the response ends at once, the LF is dropped when it comes.
    const Fed split = feed("OK\r\nOK\r\n", 3);
    // The pieces are OK CR, then LF OK, then CR LF. The late LF must neither produce an extra
    // response nor remain in the input.
    EXPECT_EQ(split.responses.size(), 2u);
    EXPECT_EQ(split.rest, "");
}
