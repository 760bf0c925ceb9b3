/*
 * Turns a composed message into header fields and a tree of MIME parts, then hands both to
 * write_message for the final bytes. Fields appear in the order of the calls, and the first
 * refusal ends the build with its error. Attachments are loaded and data: images taken out of the
 * HTML before the tree is assembled, so the tree can move those buffers instead of copying them.
 * Local files are reached through the reader in the options, which puts the permission check in
 * front of the read. The draft and pool forms wrap the same build.
 */
#include "compose/outgoing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/async/on_pool.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "compose/ids.hpp"
#include "compose/mime_writer.hpp"
#include "compose/text.hpp"
#include "decode/header.hpp"
#include "decode/html_text.hpp"
#include "decode/transfer.hpp"

namespace kavrin_core::compose {

namespace {

// White space alone counts as missing; the attachment path, the file name, the HTML and the plain
// text are tested this way.
bool blank(std::string_view s) { return text::trim(s).empty(); }

bool html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The cast matters where char is signed: byte 0xC3 would be negative there and never reach 0x80.
bool all_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Half-open offsets into the HTML rather than copies, so the caller can cut a value out and keep
// the text around it byte for byte.
struct Extent {
    std::size_t begin, end;
};

// The extents of every src attribute value, in document order (comments skipped).
std::vector<Extent> src_values(std::string_view h) {
    // For <img src="a"> the tag name ends at 4, the attribute name covers 5 to 8, the quote opens
    // at 9, and the extent kept is {10, 11}, without the quotes.
    std::vector<Extent> out;
    const std::size_t n = h.size();
    std::size_t i = 0;
    while (i < n) {
        // A comment that is never closed swallows the rest of the text, so no value after it is
        // reported.
        if (h.compare(i, 4, "<!--") == 0) {
            const std::size_t end = h.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        // A tag opens only where a letter follows '<', so "a < b", "</p>" and "<!doctype" are
        // stepped over.
        if (h[i] != '<' || i + 1 >= n || !ascii_alpha(h[i + 1])) {
            ++i;
            continue;
        }
        ++i;
        while (i < n && !html_space(h[i]) && h[i] != '/' && h[i] != '>') ++i;  // the tag name
        while (i < n) {
            while (i < n && (html_space(h[i]) || h[i] == '/')) ++i;
            if (i >= n) break;
            if (h[i] == '>') {
                ++i;
                break;
            }
            // A stray '=' gives an empty name here and is then consumed as the separator, so each
            // pass moves i forward and the loop ends.
            const std::size_t name_start = i;
            while (i < n && !html_space(h[i]) && h[i] != '/' && h[i] != '=' && h[i] != '>') ++i;
            const std::string_view name = h.substr(name_start, i - name_start);
            while (i < n && html_space(h[i])) ++i;
            // An attribute without a value, as in <img hidden src=x>, stops here; i already stands
            // where the next pass must go on.
            if (i >= n || h[i] != '=') continue;
            ++i;
            while (i < n && html_space(h[i])) ++i;
            Extent value{i, i};
            if (i < n && (h[i] == '"' || h[i] == '\'')) {
                const std::size_t close = h.find(h[i], i + 1);
                // A missing closing quote makes the value run to the end of the text, which also
                // ends both loops.
                value = {i + 1, close == std::string_view::npos ? n : close};
                i = close == std::string_view::npos ? n : close + 1;
            } else {
                while (i < n && !html_space(h[i]) && h[i] != '>') ++i;
                // An unquoted value ends at white space or '>' but not at '/', because media types
                // and base64 data contain slashes.
                value.end = i;
            }
            if (text::iequals_ascii(name, "src")) out.push_back(value);
        }
    }
    return out;
}

struct DataImage {
    std::string media_type;
    std::string bytes;
};

// Answers nothing unless the value is a base64 data: URL of a listed image type, and the caller
// then leaves that value as it was. In "data:image/png;base64,AAAA" the comma at 21 ends the
// header, whose pieces are "image/png" and "base64".
std::optional<DataImage> data_image(std::string_view raw) {
    const std::string_view v = text::trim(raw);
    const std::size_t comma = v.find(',');
    if (comma == std::string_view::npos || comma == 0) return std::nullopt;
    const std::string header = text::ascii_lowercase(v.substr(0, comma));
    if (header.rfind("data:", 0) != 0) return std::nullopt;
    std::string_view rest = std::string_view(header).substr(5);
    std::optional<std::string> type;
    bool base64 = false;
    std::size_t start = 0;
    // The first piece is the media type, even when empty; of the later ones only "base64" counts.
    // Since the first pass sets type, it can be dereferenced after the loop.
    for (bool first = true;; first = false) {
        const std::size_t semi = rest.find(';', start);
        const std::string_view piece = text::trim(rest.substr(start, semi == std::string_view::npos ? rest.npos : semi - start));
        if (first) type = std::string(piece);
        else if (piece == "base64") base64 = true;
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    // Both spellings become one before the lookup, so the same picture under either of them is
    // later recognised as a duplicate.
    if (*type == "image/jpg") type = "image/jpeg";
    static constexpr std::string_view kTypes[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"};
    bool known = false;
    for (auto t : kTypes) known = known || *type == t;
    if (!known || !base64) return std::nullopt;
    // The payload is taken from v and not from the lowercased header, because base64 distinguishes
    // upper and lower case.
    std::string bytes = decode::decode_base64_lenient(v.substr(comma + 1));
    if (bytes.empty()) return std::nullopt;
    return DataImage{std::move(*type), std::move(bytes)};
}

// Position 1 with "image/jpeg" gives "image1.jpg". If there were no slash, npos + 1 would wrap to
// 0 and the whole type would serve as the extension.
std::string image_file_name(std::size_t position, std::string_view media_type) {
    std::string ext(media_type.substr(media_type.rfind('/') + 1));
    if (ext == "jpeg") ext = "jpg";
    return fmt::format("image{}.{}", position, ext);
}

bool media_token(std::string_view s) {
    if (s.empty()) return false;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(ch) != std::string_view::npos)
            return false;
    }
    return true;
}

// type/subtype as RFC 2045 tokens; anything else would put outside text into the header's syntax.
bool is_media_type(std::string_view s) {
    const std::size_t slash = s.find('/');
    // The split is at the first slash, and a second one fails as a forbidden character: "a/b/c" is
    // refused, and so is "image/png; x=1" for its semicolon and space.
    return slash != std::string_view::npos && media_token(s.substr(0, slash)) && media_token(s.substr(slash + 1));
}

// A path that is not blank wins over inline data, which is then ignored. A failed read ends the
// build; it does not fall back to the data.
Result<MimePart> attachment_part(const OutgoingAttachment& a, const BuildOptions& options) {
    MimePart part;
    part.body_kind = MimePart::Body::Binary;
    if (a.path && !blank(*a.path)) {
        // With no reader set, the path is refused in the same words that permitted_file_reader
        // uses for a denied one.
        FileRead read = options.read_file ? options.read_file(*a.path) : FileRead(FileFailure{std::string(kNotChosenText)});
        if (!read) return CoreError::parse(fmt::format("cannot read attachment {}: {}", *a.path, read.error().why));
        part.body = std::move(read).value();
    } else if (!a.data_base64) {
        return CoreError::parse(fmt::format("attachment \"{}\" has neither path nor dataBase64", a.filename));
    } else {
        // Accepts bare base64 or a whole data: URL. In "data:image/png;base64,AAAA" the marker is
        // found at 15, so the data starts at 22.
        std::string_view data = *a.data_base64;
        if (data.rfind("data:", 0) == 0) {
            if (const std::size_t marker = data.find("base64,"); marker != std::string_view::npos)
                data = data.substr(marker + 7);
        }
        part.body = decode::decode_base64_lenient(data);
    }
    const std::string_view type = text::trim(a.mime_type);
    // An unusable type does not fail the build; the attachment goes out as generic binary.
    part.media_type = is_media_type(type) ? std::string(type) : "application/octet-stream";
    const std::string plain = header_text(blank(a.filename) ? std::string_view("attachment") : text::trim(a.filename));
    // The name parameter carries a non-ASCII file name as an encoded word, while filename below
    // gets the plain UTF-8; for an ASCII name the two are equal.
    const std::string encoded = all_ascii(plain) ? plain : "=?UTF-8?B?" + base64_encode(plain) + "?=";
    part.params.push_back({"name", encoded});
    part.disposition = "attachment";
    part.disposition_params.push_back({"filename", plain});
    return part;
}

}  // namespace

// The type check uses the open descriptor, not the path, so the file that was checked is the one
// that is read. Each return after a successful open must close fd first.
FileRead read_regular_file(const std::string& path) {
    const auto failure = [](int err) { return FileFailure{std::generic_category().message(err)}; };
    // O_NONBLOCK: opening a pipe must not wait for a writer before it can be refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the reason is saved before it.
        const int err = errno;
        ::close(fd);
        return failure(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileFailure{"it is not a regular file"};
    }
    std::string out;
    // One byte more than the size, so the end of the file shows without growing the buffer.
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t got = 0;
    while (true) {
        // Growing here also keeps the read length above zero; a zero-length read returns 0 and
        // would pass for the end of the file. A 10-byte file gets 11 bytes of room: one read
        // returns 10, the next returns 0.
        if (got == out.size()) out.resize(out.size() + 65536);  // the file grew: read on to its end
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            // A signal interrupted the read before any data arrived; nothing is lost by trying
            // again.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return failure(err);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

// The permit is asked on each read, before the file is opened, and an empty permit refuses every
// path.
FileReader permitted_file_reader(std::function<bool(const std::string&)> permit) {
    return [permit = std::move(permit)](const std::string& path) -> FileRead {
        if (!permit || !permit(path)) return FileFailure{std::string(kNotChosenText)};
        return read_regular_file(path);
    };
}

// Copies the HTML in slices: the text between two replaced values is taken over unchanged, and
// copied marks how far the input has been used. This relies on the extents being in ascending
// order without overlap.
InlinedHtml inline_data_images(std::string_view html, std::string_view domain) {
    InlinedHtml out;
    std::size_t copied = 0;
    for (const Extent& e : src_values(html)) {
        auto img = data_image(html.substr(e.begin, e.end - e.begin));
        // copied does not move here, so the skipped value goes out later as part of the next
        // slice.
        if (!img) continue;
        const InlineImage* found = nullptr;
        // A picture used twice is stored once, and both places refer to the same content id.
        for (const auto& known : out.images)
            if (known.media_type == img->media_type && known.bytes == img->bytes) found = &known;
        if (!found) {
            const std::size_t position = out.images.size() + 1;
            out.images.push_back({fmt::format("img{}.{}@{}", position, random_uuid_hex(), domain),
                                  std::move(img->media_type), std::move(img->bytes)});
            // The pointer is taken after push_back, which may move the elements, and it is not
            // used beyond this pass.
            found = &out.images.back();
        }
        out.html.append(html.substr(copied, e.begin - copied));
        out.html.append("cid:").append(found->content_id);
        copied = e.end;
    }
    // Without any replacement this appends the whole input.
    out.html.append(html.substr(copied));
    return out;
}

// The caller supplies the Message-ID without angle brackets; they are added here, and its domain
// is reused for the content ids of inline images.
Result<std::string> build_outgoing_message(const Address& sender, const OutgoingMessage& m, std::string_view message_id,
                                           bool keep_send_at, const BuildOptions& options) {
    HeaderBlock h;
    KC_TRY_VOID(h.addresses("From", {outgoing_address(sender)}));
    KC_TRY_VOID(h.structured("Message-ID", fmt::format("<{}>", message_id)));
    KC_TRY_VOID(h.structured("Date", format_mail_date(options.now.value_or(now_unix_seconds()))));
    h.unstructured("Subject", m.subject);
    KC_TRY_VOID(h.structured("X-Mailer", kMailer));

    // The scheduled time is left out when keep_send_at is false, and a blank one is ignored.
    // Otherwise it must parse, and it is written back from its Unix seconds instead of as typed.
    if (keep_send_at && m.send_at) {
        const std::string_view at = text::trim(*m.send_at);
        if (!at.empty()) {
            const auto parsed = parse_rfc3339(at);
            if (!parsed) return CoreError::parse(fmt::format("sendAt must be an RFC 3339 time, got \"{}\"", at));
            KC_TRY_VOID(h.structured(kSendAtHeader, format_rfc3339(parsed->unix_seconds)));
        }
    }
    // Normal importance is expressed by the absence of both fields.
    if (m.importance != Importance::Normal) {
        const bool high = m.importance == Importance::High;
        KC_TRY_VOID(h.structured("Importance", high ? "high" : "low"));
        KC_TRY_VOID(h.structured("X-Priority", high ? "1 (Highest)" : "5 (Lowest)"));
    }
    if (m.request_read_receipt)
        KC_TRY_VOID(h.addresses("Disposition-Notification-To", {OutgoingAddress{std::nullopt, outgoing_address(sender).email}}));

    // An empty list writes no field at all, rather than a name without a value.
    const auto address_field = [&](std::string_view name, const std::vector<Address>& list) -> Status {
        if (list.empty()) return {};
        std::vector<OutgoingAddress> out;
        out.reserve(list.size());
        for (const auto& a : list) out.push_back(outgoing_address(a));
        return h.addresses(name, out);
    };
    KC_TRY_VOID(address_field("To", m.to));
    KC_TRY_VOID(address_field("Cc", m.cc));
    KC_TRY_VOID(address_field("Bcc", m.bcc));

    if (m.in_reply_to) {
        if (auto id = strip_angle_brackets(*m.in_reply_to)) h.message_ids("In-Reply-To", {std::move(*id)});
    }
    // One entry may hold several ids, so each is parsed as a list and the results are joined in
    // order.
    std::vector<std::string> references;
    for (const auto& r : m.references) {
        auto ids = decode::parse_message_id_list(r);
        references.insert(references.end(), std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
    }
    h.message_ids("References", references);

    const bool has_html = !blank(m.html);
    // When only HTML was given, the plain alternative is derived from it, so that readers without
    // HTML still get the text.
    MimePart text_part =
        MimePart::text("text/plain", blank(m.text) && has_html ? decode::html_to_text(m.html) : m.text);

    std::vector<MimePart> attachments;
    InlinedHtml inlined;
    if (has_html) inlined = inline_data_images(m.html, message_id_domain(message_id));
    for (const auto& a : m.attachments) {
        KC_TRY(MimePart part, attachment_part(a, options));
        attachments.push_back(std::move(part));
    }

    // Built from the inside out. HTML with one inline image and one attachment becomes
    // mixed(related(alternative(plain, html), image), attachment); plain text alone stays a single
    // part.
    MimePart body;
    if (has_html) {
        std::vector<MimePart> alternatives;
        // The order matters: in multipart/alternative the last form a reader can show is
        // preferred, so HTML comes after plain text.
        alternatives.push_back(std::move(text_part));
        alternatives.push_back(MimePart::text("text/html", std::move(inlined.html)));
        body = MimePart::multipart("alternative", std::move(alternatives));
        if (!inlined.images.empty()) {
            std::vector<MimePart> related;
            related.push_back(std::move(body));
            for (std::size_t i = 0; i < inlined.images.size(); ++i) {
                auto& img = inlined.images[i];
                MimePart p;
                p.media_type = img.media_type;
                // i + 1 equals the position that inline_data_images put into the content id, so
                // the file name and the id carry the same number.
                const std::string file = image_file_name(i + 1, img.media_type);
                p.params.push_back({"name", file});
                p.disposition = "inline";
                p.disposition_params.push_back({"filename", file});
                p.content_id = std::move(img.content_id);
                p.body_kind = MimePart::Body::Binary;
                p.body = std::move(img.bytes);
                related.push_back(std::move(p));
            }
            // The type parameter names the media type of the first part, which is the alternative
            // moved in above.
            body = MimePart::multipart("related", std::move(related), {{"type", "multipart/alternative"}});
        }
    } else {
        body = std::move(text_part);
    }
    if (!attachments.empty()) {
        std::vector<MimePart> mixed;
        mixed.reserve(attachments.size() + 1);
        // The body goes ahead of the attachments so that readers show it first.
        mixed.push_back(std::move(body));
        for (auto& a : attachments) mixed.push_back(std::move(a));
        body = MimePart::multipart("mixed", std::move(mixed));
    }
    return write_message(h, body);
}

Result<std::pair<std::string, std::string>> build_draft_message(const Address& sender, const OutgoingMessage& message,
                                                                const BuildOptions& options) {
    // The id is made before the build, which only views it, and is moved into the answer
    // afterwards.
    std::string id = new_message_id(sender.email);
    KC_TRY(std::string bytes, build_outgoing_message(sender, message, id, true, options));
    return std::pair<std::string, std::string>(std::move(bytes), std::move(id));
}

// Arguments are taken by value and moved into the task, so the pool thread does not depend on the
// caller's objects. The reader in options is called on that thread and must be fit for it.
asio::awaitable<Result<std::string>> build_outgoing_message_on(asio::any_io_executor pool, Address sender,
                                                               OutgoingMessage message, std::string message_id,
                                                               bool keep_send_at, BuildOptions options) {
    return async::run_on_pool<Result<std::string>>(
        std::move(pool), [sender = std::move(sender), message = std::move(message), message_id = std::move(message_id),
                          keep_send_at, options = std::move(options)] {
            return build_outgoing_message(sender, message, message_id, keep_send_at, options);
        });
}

asio::awaitable<Result<std::pair<std::string, std::string>>> build_draft_message_on(asio::any_io_executor pool,
                                                                                   Address sender,
                                                                                   OutgoingMessage message,
                                                                                   BuildOptions options) {
    return async::run_on_pool<Result<std::pair<std::string, std::string>>>(
        std::move(pool), [sender = std::move(sender), message = std::move(message), options = std::move(options)] {
            return build_draft_message(sender, message, options);
        });
}

}  // namespace kavrin_core::compose
