// Pictures read for the composer: the type comes from the bytes, the name only admits a file,
// 8 MiB at most.

#include <filesystem>

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "pictures/picture_file.hpp"
#include "support/temp_dir.hpp"

namespace pelora_lib::pictures {
namespace {

namespace fs = std::filesystem;

// The full PNG signature, which is enough on its own to be recognised; its first seven bytes are
// not.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

TEST(SniffPictureType, FirstBytesDecide) {
    // Binary formats need their whole signature, and RIFF data also needs WEBP at offset 8. The
    // two RIFF strings give their length because the size field contains zero bytes, which would
    // end a plain literal early. SVG may follow byte order marks, blanks, an XML declaration,
    // comments or an svg doctype, but the tag must be lower case and start within the window.
    struct Case {
        std::string bytes;
        const char* type;  // nullptr: not a picture
    } cases[] = {
        {kPng + "rest", "image/png"},
        {kPng.substr(0, 7), nullptr},
        {"\xFF\xD8\xFF", "image/jpeg"},
        {"\xFF\xD8", nullptr},
        {"GIF87a", "image/gif"},
        {"GIF89a....", "image/gif"},
        {"GIF88a", nullptr},
        {"GIF89b", nullptr},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("RIFF\x10\0\0\0WAVE", 12), nullptr},
        {"BM", "image/bmp"},
        {"B", nullptr},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF\r\n\n  \t<svg>", "image/svg+xml"},
        {"<?xml version='1.0'?>\n<!-- x -->\n<svg/>", "image/svg+xml"},
        {"<?xml version='1.0'?><html/>", nullptr},
        {"<?xml version='1.0'?>" + std::string(4100, ' ') + "<svg/>", nullptr},  // past the 4096-byte window
        {"<!-- drawing --><svg>", "image/svg+xml"},
        {"<!DOCTYPE svg PUBLIC><svg>", "image/svg+xml"},
        {"<!DOCTYPE svg", nullptr},
        {"<!DOCTYPE html><svg>", nullptr},
        {"<SVG>", nullptr},
        {"  <sv", nullptr},
        {"hello", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto t = sniff_picture_type(c.bytes);
        if (c.type) {
            ASSERT_TRUE(t) << c.bytes;
            EXPECT_EQ(*t, c.type) << c.bytes;
        } else {
            // The message is built only when the check fails, so the type is dereferenced only
            // when there is one.
            EXPECT_FALSE(t) << c.bytes << " -> " << *t;
        }
    }
}

class PictureFile : public ::testing::Test {
protected:
    pelora_test::TempDir dir;
    // Writes a file into the test's temporary directory and returns its full path, ready for
    // read_picture_file.
    std::string put(const std::string& name, const std::string& bytes) {
        pelora_test::write_file(dir / name, bytes);
        return (dir / name).string();
    }
    // Flattens a result to one string, the type on success or "code: message" on failure, so a
    // table needs just one answer column.
    static std::string text_of(const CommandResult<PictureData>& r) {
        return r.ok() ? r->mime_type : r.error().code + ": " + r.error().message;
    }
};

TEST_F(PictureFile, TheNameAdmitsTheBytesDecide) {
    // Both steps must pass. The extension is compared without regard to case and must be a known
    // one, so valid PNG bytes are refused as scan.tiff, without an extension, or as ".png", where
    // the name is all there is. After that the bytes alone choose the type: a PNG named .jpg is
    // image/png. Either refusal gives the same text.
    struct Case {
        const char* name;
        std::string bytes;
        const char* answer;
    } cases[] = {
        {"a.png", kPng, "image/png"},
        {"b.PNG", kPng, "image/png"},
        {"c.Jfif", "\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"png-named.jpg", kPng, "image/png"},
        {"text.png", "just text", "parse: Not a picture file"},
        {"drawing.png", "<svg/>", "image/svg+xml"},
        {"picture", kPng, "parse: Not a picture file"},
        {".png", kPng, "parse: Not a picture file"},
        {"scan.tiff", kPng, "parse: Not a picture file"},
        {"x.pngpngpngpngpng", kPng, "parse: Not a picture file"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(read_picture_file(put(c.name, c.bytes))), c.answer) << c.name;
    fs::create_directory(dir / "folder.png");
    // A directory with an admitted name is refused like a wrong file, whereas a missing file
    // reports the system's error under the io code.
    EXPECT_EQ(text_of(read_picture_file((dir / "folder.png").string())), "parse: Not a picture file");
    EXPECT_EQ(text_of(read_picture_file((dir / "missing.png").string())), "io: No such file or directory");
    // a link is followed to its picture
    fs::create_symlink(dir / "a.png", dir / "link.png");
    // The link points to a.png, which the first case of the table wrote, so that case has to stay.
    EXPECT_EQ(text_of(read_picture_file((dir / "link.png").string())), "image/png");
}

TEST_F(PictureFile, EightMebibytesExactlyAndNotOneByteMore) {
    // 8388608 is 8 * 1024 * 1024. The signature's length is subtracted from the filler so that the
    // whole file has exactly that size.
    std::string big = kPng + std::string(8388608 - kPng.size(), 'x');
    auto r = read_picture_file(put("big.png", big));
    ASSERT_TRUE(r.ok()) << text_of(r);
    EXPECT_EQ(r->data_base64, kavrin_core::base64_encode(big));
    // Now 8388609 bytes, the smallest size that is refused.
    big += 'x';
    const std::string path = put("bigger.png", big);
    ::chmod(path.c_str(), 0);  // refused by its size before it is opened (root could read it anyway)
    EXPECT_EQ(text_of(read_picture_file(path)), "tooLarge: The picture is larger than 8 MB");
    EXPECT_EQ(picture_data_json({"QUJD", "image/png"}), R"({"dataBase64":"QUJD","mimeType":"image/png"})");
}

}  // namespace
}  // namespace pelora_lib::pictures
