// Names for saving: the cleaning rules, the byte limit of a Linux file name, and the .eml name
// made from a Subject.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "commands/messages/default_eml_name.hpp"
#include "files/file_names.hpp"

namespace pelora_lib {
namespace {

using files::clean_file_name;

// Compares clean_file_name and default_eml_name with tables of exact expected bytes. rep repeats a
// string that may be one multi-byte character, so n counts characters while the bytes can be 2n or
// 4n. That tells the two limits apart: long ASCII names meet the one of 180 characters, names in
// wider characters the one of bytes.
std::string rep(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(CleanFileName, Rules) {
    // Direction marks are dropped, while forbidden and control characters become an underscore
    // each. The tab in the name ending with one is replaced before the ends are trimmed, so it
    // leaves name_. Device names are matched on the part before the dot, without letter case. Two
    // literals are split because the next letter, f or b, would be read as part of the hex escape.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "attachment"},
        {"   ", "attachment"},
        {"...", "attachment"},
        {"\xe2\x80\x8f\xe2\x80\x8e\xd8\x9c", "attachment"},  // direction marks only
        {"report<final>.pdf", "report_final_.pdf"},
        {"a/b\\c.txt", "a_b_c.txt"},
        {"x:y*z?\"|.txt", "x_y_z___.txt"},
        {"invoice\xe2\x80\xae" "fdp.exe", "invoicefdp.exe"},          // right-to-left override
        {"\xe2\x81\xa6name\xe2\x81\xa9.txt", "name.txt"},              // isolates
        {"..hidden", "hidden"},
        {"name. . .", "name"},
        {"name\t", "name_"},
        {"\nname", "_name"},
        {"a\xc2\x85" "b", "a_b"},  // U+0085
        {"con", "_con"},
        {"CON.txt", "_CON.txt"},
        {"con .txt", "_con .txt"},
        {"Com1.log", "_Com1.log"},
        {"lpt9", "_lpt9"},
        {"com10", "com10"},
        {"console.txt", "console.txt"},
        {"nul1", "nul1"},
        {"\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.pdf", "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_file_name(c.in), c.out) << c.in;
}

TEST(CleanFileName, LengthInCharacters) {
    // 200 characters go in; the extension keeps its 4, which leaves 176 of the 180 for the stem.
    EXPECT_EQ(clean_file_name(rep("a", 196) + ".pdf"), rep("a", 176) + ".pdf");
    // an extension of more than 15 characters is not kept
    EXPECT_EQ(clean_file_name(rep("a", 170) + "." + rep("e", 29)), rep("a", 170) + "." + rep("e", 9));
    // Trimming before the cut would leave 180 letters. 179 shows that the dot takes one of the 180
    // places and is removed afterwards.
    EXPECT_EQ(clean_file_name(rep("a", 180) + "."), rep("a", 179));
    EXPECT_EQ(clean_file_name(rep("a", 170) + "   " + rep("b", 20)), rep("a", 170) + "   " + rep("b", 7));
    EXPECT_EQ(clean_file_name(rep("a", 179) + " b"), rep("a", 179));  // the cut leaves a space, removed
}

TEST(CleanFileName, StaysWithinTheBytesOfAFileName) {
    const std::string alef = "\xd8\xa7";        // 2 bytes
    const std::string face = "\xf0\x9f\x98\x80";  // 4 bytes
    // The results fit a limit of 250 bytes: 123 * 2 + 4 = 250, and 61 * 4 + 4 = 248, where one
    // more face would give 252. With _con. taking 5, 122 letters make 249.
    const struct {
        std::string in, out;
    } cases[] = {
        // 180 characters of 2 bytes: 360 bytes, cut to 125 letters and the extension
        {rep(alef, 200) + ".pdf", rep(alef, 123) + ".pdf"},
        {rep(alef, 180), rep(alef, 125)},
        {rep(face, 100) + ".eml", rep(face, 61) + ".eml"},
        // a name within the limit is not touched
        {rep(alef, 100) + ".pdf", rep(alef, 100) + ".pdf"},
        // the "_" of a device name is counted too
        {"con." + rep(alef, 150), "_con." + rep(alef, 122)},
    };
    for (const auto& c : cases) {
        const std::string got = clean_file_name(c.in);
        EXPECT_EQ(got, c.out);
        EXPECT_LE(got.size(), files::kMaxNameBytes);
        // A cut inside a character would leave invalid UTF-8.
        EXPECT_TRUE(kavrin_core::text::is_valid_utf8(got));
    }
}

TEST(DefaultEmlName, FromTheSubject) {
    // The first Subject wins, and an unusable one gives message.eml. The stem holds 80 characters:
    // 79 letters, a space and y are cut to 80, then the space is trimmed. Behind 65536 bytes of
    // padding the Subject is no longer found.
    const struct {
        std::string raw, name;
    } cases[] = {
        {"From: a@x\r\n\r\nbody", "message.eml"},
        {"Subject: ???\r\n\r\n", "message.eml"},
        {"Subject: ...\r\n\r\n", "message.eml"},
        {"Subject: Plans for May.. \r\n\r\n", "Plans for May.eml"},
        {"Subject: a: b/c\r\n\r\n", "a_ b_c.eml"},
        {"Subject: con\r\n\r\n", "_con.eml"},
        {"Subject: =?UTF-8?B?2KrZgtix2YrYsQ==?=\r\n\r\n", "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1.eml"},
        {"Subject: a\xe2\x80\x8f" "b\xe2\x80\x8e" "c\r\n\r\n", "abc.eml"},
        {"subject: first\r\nSubject: second\r\n\r\n", "first.eml"},
        {"Subject: folded\r\n  line\r\n\r\n", "folded line.eml"},
        {"Subject: " + rep("x", 100) + "\r\n\r\n", rep("x", 80) + ".eml"},
        {"Subject: " + rep("x", 79) + " y\r\n\r\n", rep("x", 79) + ".eml"},
        {"X-Pad: " + rep("p", 65536) + "\r\nSubject: late\r\n\r\n", "message.eml"},
    };
    for (const auto& c : cases) EXPECT_EQ(commands::default_eml_name(c.raw), c.name) << c.raw.substr(0, 60);
}

}  // namespace
}  // namespace pelora_lib
