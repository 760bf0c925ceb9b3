// Strict parser of one framed IMAP response (RFC 3501 with the response codes and data items the
// system reads). Anything it does not accept gives nullopt, and the reader's fall-back takes over.

#include <array>
#include <charconv>
#include <cstring>

#include "base/text.hpp"
#include "imap/conn/reader.hpp"

namespace kavrin_core::imap {

namespace {

using mail::BodyExtension;
using mail::BodyPartFields;
using mail::BodyStructure;
using mail::BodyTail;
using mail::ContentDisposition;
using mail::Envelope;
using mail::TransferEncoding;

// Deeper nesting than any real body tree; bounds the recursion on hostile input.
constexpr int kMaxDepth = 100;

// Byte classes, looked up once per byte: the scans below run over every byte of a response.
enum : std::uint8_t { kAtom = 1, kAstring = 2, kQuotedStop = 4 };

// Only 0x21 to 0x7E can be kAtom or kAstring, so space, control bytes and bytes from 0x80 up end
// both kinds of scan. ']' is kAstring but not kAtom because an atom inside a bracketed code must
// stop before the closing bracket: in "[CAPABILITY IDLE]" the last atom is "IDLE".
constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x21; c < 0x7F; ++c) {
        switch (c) {
            case '(': case ')': case '{': case '%': case '*': case '"': case '\\': break;
            case ']': t[c] = kAstring; break;
            default: t[c] = kAtom | kAstring;
        }
    }
    // These five bytes end a plain run inside a quoted string. Bytes from 0x80 up are not among
    // them, so 8-bit text passes the quoted scans and is left for as_text to deal with where a
    // field needs it.
    for (unsigned char c : {'"', '\\', '\r', '\n', '\0'}) t[c] |= kQuotedStop;
    return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

bool is_atom_char(unsigned char c) noexcept { return kClass[c] & kAtom; }

bool is_astring_char(unsigned char c) noexcept { return kClass[c] & kAstring; }

constexpr char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Eight bytes are tested at once through their top bits, then the last zero to seven singly. The
// memcpy makes the load valid at any alignment.
bool is_ascii(std::string_view s) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// Text that is already ASCII or valid UTF-8 keeps its buffer, and other bytes are converted into a
// new string. The cheap ASCII test comes first so that ordinary text skips the full validation.
std::string as_text(std::string&& s) {
    if (is_ascii(s) || text::is_valid_utf8(s)) return std::move(s);
    return text::lossy_utf8(s);
}

// Recursive descent over one response with a single cursor, p_. Methods return false on a mismatch
// and may leave p_ and their output half advanced, so a caller either gives up or restores p_
// itself. One object serves one pass, since neither the cursor nor the external count is ever
// reset.
class Parser {
public:
    Parser(std::string_view s, std::vector<ExternalLiteral>* externals, bool placeholders)
        : s_(s), externals_(externals), placeholders_(placeholders) {}

    std::optional<ImapResponse> response();

private:
    // Views such as those from atom() and flag_view() point into these bytes, so the bytes must
    // outlive the parse.
    std::string_view s_;
    std::size_t p_ = 0;
    // Levels open in body() and extension() together. A failing branch returns without lowering
    // the count, which is fine because such a failure gives up the whole response.
    int depth_ = 0;
    // Literal contents cut out of s_; in the placeholder pass they read as empty and stay in place.
    std::vector<ExternalLiteral>* externals_;
    // True in the probing pass: literals are checked and counted, but their data stays in
    // externals_ for a later pass or for the caller.
    bool placeholders_;
    // Index of the next external to claim. Externals are claimed strictly in order, so the vector
    // must be sorted by offset.
    std::size_t next_external_ = 0;
    mail::BodyTree::Builder* tree_ = nullptr;  // the body tree being read
    Envelope::Builder* env_ = nullptr;         // the envelope being read

public:
    // An external stays unclaimed when no literal header ends at its offset, or when the parse
    // jumps to the end, as it does for raw extension data. Accepting such a response would drop
    // the literal's contents, so the probe checks this as well as the grammar.
    bool used_every_external() const noexcept {
        return !externals_ || next_external_ == externals_->size();
    }

private:

    bool at_end() const noexcept { return p_ >= s_.size(); }
    // Gives NUL at the end, so callers can compare with a wanted character without a bounds check
    // of their own.
    char peek() const noexcept { return p_ < s_.size() ? s_[p_] : '\0'; }
    bool eat(char c) noexcept {
        if (p_ < s_.size() && s_[p_] == c) { ++p_; return true; }
        return false;
    }
    bool sp() noexcept { return eat(' '); }
    // True when the final CRLF is all that remains; at_crlf() also accepts a CRLF with more bytes
    // after it.
    bool crlf_end() noexcept { return p_ + 2 == s_.size() && s_[p_] == '\r' && s_[p_ + 1] == '\n'; }
    bool at_crlf() const noexcept { return p_ + 1 < s_.size() && s_[p_] == '\r' && s_[p_ + 1] == '\n'; }

    // Case-insensitive keyword followed by a non-atom character.
    bool keyword(std::string_view kw) noexcept {
        // p_ never passes s_.size(), so the subtraction cannot wrap. Nothing is consumed unless
        // the whole keyword matches, which lets callers try keywords one after another without
        // saving the position. kw must be in upper case, because only the input is folded.
        if (s_.size() - p_ < kw.size()) return false;
        for (std::size_t i = 0; i < kw.size(); ++i) {
            if (upper(s_[p_ + i]) != kw[i]) return false;
        }
        // The next byte must not continue the atom: "RFC822" does not match the start of
        // "RFC822.SIZE", since '.' is an atom character. A keyword ending in '[', such as "BODY[",
        // is exempt because a section name may follow it directly.
        if (p_ + kw.size() < s_.size() && is_atom_char(static_cast<unsigned char>(s_[p_ + kw.size()])) &&
            kw.back() != '[')
            return false;
        p_ += kw.size();
        return true;
    }

    // Empty, with p_ unmoved, when no atom character is next; callers treat that as a mismatch.
    std::string_view atom() noexcept {
        std::size_t b = p_;
        while (p_ < s_.size() && is_atom_char(static_cast<unsigned char>(s_[p_]))) ++p_;
        return s_.substr(b, p_ - b);
    }

    // Takes the whole run of digits. A value beyond 64 bits is reported by from_chars through ec
    // and refused, with p_ already past the digits.
    bool number64(std::uint64_t& out) noexcept {
        std::size_t b = p_;
        while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        if (b == p_) return false;
        auto r = std::from_chars(s_.data() + b, s_.data() + p_, out);
        return r.ec == std::errc() && r.ptr == s_.data() + p_;
    }
    // Reads through 64 bits so that overflow is seen rather than wrapped: 4294967295 is accepted
    // and 4294967296 is refused. out is written on success only.
    bool number(std::uint32_t& out) noexcept {
        std::uint64_t v = 0;
        if (!number64(v) || v > 0xFFFFFFFFu) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    bool nil() noexcept { return keyword("NIL"); }

    bool quoted(std::string& out) {
        out.clear();
        return quoted_append(out);
    }

    // Appends to out without clearing it, which env_nstring() relies on to gather many strings in
    // one buffer. On failure, out may hold the part read so far.
    bool quoted_append(std::string& out) {
        if (!eat('"')) return false;
        const char* d = s_.data();
        const std::size_t n = s_.size();
        while (p_ < n) {
            // Runs of plain characters are copied at once.
            const std::size_t b = p_;
            while (p_ < n && !(kClass[static_cast<unsigned char>(d[p_])] & kQuotedStop)) ++p_;
            if (p_ > b) out.append(d + b, p_ - b);
            if (p_ >= n) break;
            const char c = d[p_];
            if (c == '"') { ++p_; return true; }
            if (c != '\\') return false;  // CR, LF or NUL
            // A backslash may escape only a quote or another backslash. The wire text "a\"b"
            // yields the three characters a"b, while a backslash before any other byte fails the
            // string.
            if (p_ + 1 >= n || (d[p_ + 1] != '"' && d[p_ + 1] != '\\')) return false;
            out += d[p_ + 1];
            p_ += 2;
        }
        return false;
    }

    bool literal(std::string& out) {
        out.clear();
        return literal_append(out);
    }

    // Accepts {n} or {n+} and then CRLF. The n bytes come either from s_ itself or from an
    // external whose offset is the position just after that CRLF.
    bool literal_append(std::string& out) {
        if (!eat('{')) return false;
        std::uint64_t n = 0;
        if (!number64(n)) return false;
        eat('+');
        if (!eat('}') || !eat('\r') || !eat('\n')) return false;
        // The contents were cut out of s_, so p_ stays where it is and parsing goes on with the
        // byte after the literal. The announced size must still equal the stored one. The index
        // advances in the probing pass too, which is how that pass knows that each external was
        // reached.
        if (externals_ && next_external_ < externals_->size() && (*externals_)[next_external_].offset == p_) {
            ExternalLiteral& e = (*externals_)[next_external_++];
            if (e.data.size() != n) return false;
            if (placeholders_) return true;
            // An empty target takes over the external's buffer, which avoids copying a large
            // message; a target that already holds bytes needs the append.
            if (out.empty()) out = std::move(e.data);
            else out += e.data;
            return true;
        }
        // Compared with the room left rather than as p_ + n, which could wrap for a huge n.
        if (n > s_.size() - p_) return false;
        out.append(s_.data() + p_, static_cast<std::size_t>(n));
        p_ += static_cast<std::size_t>(n);
        return true;
    }

    bool string(std::string& out) {
        if (peek() == '"') return quoted(out);
        if (peek() == '{') return literal(out);
        return false;
    }

    // Keeps NIL apart from an empty string: NIL resets out, while "" leaves it holding an empty
    // string.
    bool nstring(std::optional<std::string>& out) {
        if (peek() == '"' || peek() == '{') return string(out.emplace());
        if (nil()) { out.reset(); return true; }
        return false;
    }

    bool nstring_text(std::optional<std::string>& out) {
        if (!nstring(out)) return false;
        if (out) *out = as_text(std::move(*out));
        return true;
    }

    // The unquoted form takes ']' as well as atom characters and must not be empty. NIL has no
    // special meaning here: it is read as the three-letter text.
    bool astring(std::string& out) {
        if (peek() == '"' || peek() == '{') return string(out);
        std::size_t b = p_;
        while (p_ < s_.size() && is_astring_char(static_cast<unsigned char>(s_[p_]))) ++p_;
        if (b == p_) return false;
        out.assign(s_.data() + b, p_ - b);
        return true;
    }

    bool astring_text(std::string& out) {
        if (!astring(out)) return false;
        out = as_text(std::move(out));
        return true;
    }

    // flag: "\" atom, or an atom keyword; "\*" when star_ok.
    bool flag_view(std::string_view& out, bool star_ok) noexcept {
        // The view keeps the leading backslash, so "\Seen" gives all five characters. "\*" needs
        // its own case because '*' is not an atom character.
        std::size_t b = p_;
        if (eat('\\')) {
            if (star_ok && eat('*')) { out = s_.substr(b, 2); return true; }
            if (atom().empty()) return false;
        } else if (atom().empty()) {
            return false;
        }
        out = s_.substr(b, p_ - b);
        return true;
    }
    bool flag(std::string& out, bool star_ok) {
        std::string_view f;
        if (!flag_view(f, star_ok)) return false;
        out.assign(f);
        return true;
    }

    // "()" is a valid empty list, but a trailing space before the ')' is refused, since a flag
    // must follow each space.
    bool flag_list(std::vector<std::string>& out, bool star_ok) {
        if (!eat('(')) return false;
        out.clear();
        if (eat(')')) return true;
        // The flags are found first, so the list is allocated once, at its size.
        static thread_local std::vector<std::string_view> found;
        found.clear();
        do {
            std::string_view f;
            if (!flag_view(f, star_ok)) return false;
            found.push_back(f);
        } while (sp());
        if (!eat(')')) return false;
        out.reserve(found.size());
        for (std::string_view f : found) out.emplace_back(f);
        return true;
    }

    // Appends ranges in wire order without sorting or merging: "3:5,9" gives 3 to 5 and then 9 to
    // 9. A single number is stored as a range with equal ends, and '*' is refused.
    bool uid_set(UidSet& out) {
        do {
            UidRange r;
            if (!number(r.first)) return false;
            r.last = r.first;
            if (eat(':') && !number(r.last)) return false;
            out.push_back(r);
        } while (eat(','));
        return true;
    }

    // Each capability must be preceded by one space, so an empty list is accepted. stop is the
    // character that must come next, left for the caller to consume; NUL means no check here, and
    // response() then insists on the CRLF.
    bool capability_list(std::vector<Capability>& out, char stop) {
        while (sp()) {
            std::string_view a = atom();
            if (a.empty()) return false;
            Capability c;
            if (text::iequals_ascii(a, "IMAP4rev1")) {
                c.kind = Capability::Kind::Imap4rev1;
                c.text = "IMAP4rev1";
            } else if (text::istarts_with_ascii(a, "AUTH=")) {
                // Only the mechanism is kept: "AUTH=PLAIN" becomes kind Auth with text "PLAIN".
                c.kind = Capability::Kind::Auth;
                c.text = std::string(a.substr(5));
            } else {
                c.kind = Capability::Kind::Atom;
                c.text = std::string(a);
            }
            out.push_back(std::move(c));
        }
        return stop == '\0' || peek() == stop;
    }

    // The bracketed code after "[", up to and including "]"; false when unknown or malformed.
    bool resp_code(ResponseCode& code) {
        using K = ResponseCode::Kind;
        auto simple = [&](std::string_view kw, K k) {
            if (!keyword(kw)) return false;
            code.kind = k;
            return true;
        };
        // May consume the keyword and then fail on the number, unlike simple(), so the chain below
        // puts p_ back to b before each further attempt.
        auto with_num = [&](std::string_view kw, K k) {
            if (!keyword(kw) || !sp()) return false;
            std::uint32_t n = 0;
            if (!number(n)) return false;
            code.kind = k;
            code.number = n;
            return true;
        };
        bool ok = false;
        std::size_t b = p_;
        if (simple("ALERT", K::Alert) || simple("PARSE", K::Parse) || simple("READ-ONLY", K::ReadOnly) ||
            simple("READ-WRITE", K::ReadWrite) || simple("TRYCREATE", K::TryCreate) ||
            simple("UIDNOTSTICKY", K::UidNotSticky)) {
            ok = true;
        } else if ((p_ = b, with_num("UIDNEXT", K::UidNext)) || (p_ = b, with_num("UIDVALIDITY", K::UidValidity)) ||
                   (p_ = b, with_num("UNSEEN", K::Unseen))) {
            ok = true;
        } else if (p_ = b, keyword("BADCHARSET")) {
            code.kind = K::BadCharset;
            ok = true;
            // The charset list is optional, but once a space follows the keyword the parenthesised
            // list must be complete.
            if (sp()) {
                if (!eat('(')) return false;
                std::vector<std::string> list;
                do {
                    std::string cs;
                    if (!astring_text(cs)) return false;
                    list.push_back(std::move(cs));
                } while (sp());
                if (!eat(')')) return false;
                code.texts = std::move(list);
            }
        } else if (p_ = b, keyword("CAPABILITY")) {
            code.kind = K::Capabilities;
            ok = capability_list(code.capabilities, ']');
        } else if (p_ = b, keyword("PERMANENTFLAGS")) {
            code.kind = K::PermanentFlags;
            std::vector<std::string> flags;
            ok = sp() && flag_list(flags, true);
            code.texts = std::move(flags);
        } else if (p_ = b, keyword("HIGHESTMODSEQ")) {
            code.kind = K::HighestModSeq;
            ok = sp() && number64(code.number);
        } else if (p_ = b, keyword("APPENDUID")) {
            code.kind = K::AppendUid;
            std::uint32_t v = 0;
            ok = sp() && number(v) && sp() && uid_set(code.uids);
            // number holds the first value and uids the set after it; COPYUID adds the second set
            // as dest_uids. "[COPYUID 7 1:2 11:12]" gives number 7, uids 1 to 2 and dest_uids 11
            // to 12.
            code.number = v;
        } else if (p_ = b, keyword("COPYUID")) {
            code.kind = K::CopyUid;
            std::uint32_t v = 0;
            ok = sp() && number(v) && sp() && uid_set(code.uids) && sp() && uid_set(code.dest_uids);
            code.number = v;
        } else if (p_ = b, keyword("METADATA")) {
            if (!sp()) return false;
            if (keyword("LONGENTRIES")) {
                code.kind = K::MetadataLongEntries;
                ok = sp() && number64(code.number);
            } else if (keyword("MAXSIZE")) {
                code.kind = K::MetadataMaxSize;
                ok = sp() && number64(code.number);
            } else if (keyword("TOOMANY")) {
                code.kind = K::MetadataTooMany;
                ok = true;
            } else if (keyword("NOPRIVATE")) {
                code.kind = K::MetadataNoPrivate;
                ok = true;
            }
        }
        // The closing bracket is required for every code, so a known keyword with extra data
        // inside the brackets counts as malformed.
        return ok && eat(']');
    }

    // The rest of a line as human text: 7-bit, no CR, LF or NUL; up to CRLF.
    bool line_text(mail::Boxed<std::string>& out) {
        std::size_t b = p_;
        while (p_ < s_.size()) {
            unsigned char c = static_cast<unsigned char>(s_[p_]);
            if (c == '\r' || c == '\n' || c == 0 || c >= 0x80) break;
            ++p_;
        }
        // The scan stops at the first byte that is not allowed, so anything but a CRLF here, an
        // 8-bit byte included, fails the line. Empty text succeeds and leaves out untouched.
        if (!at_crlf()) return false;
        if (p_ > b) out = std::string(s_.substr(b, p_ - b));
        return true;
    }

    // resp-text after the status word (or "+"): optional SP, optional known code, optional text.
    bool resp_text(mail::Boxed<ResponseCode>& code, mail::Boxed<std::string>& txt) {
        if (at_crlf()) return true;
        if (!sp()) return false;
        if (peek() == '[') {
            std::size_t b = p_;
            ++p_;
            // Filled apart from the caller's code, so that a code that fails halfway leaves
            // nothing behind.
            ResponseCode c;
            if (resp_code(c)) {
                code = std::move(c);
                if (at_crlf()) return true;
                if (!sp()) return false;
            } else {
                // A known code with bad contents comes this way too: "[UIDNEXT x] hi" leaves code
                // unset and becomes text in full, brackets included.
                p_ = b;  // unknown code: it stays at the front of the text
            }
        }
        return line_text(txt);
    }

    // PREAUTH and BYE are accepted only without a tag; after a tag they make the whole response
    // fail.
    bool status_word(ResponseStatus& st, bool tagged) {
        if (keyword("OK")) st = ResponseStatus::Ok;
        else if (keyword("NO")) st = ResponseStatus::No;
        else if (keyword("BAD")) st = ResponseStatus::Bad;
        else if (!tagged && keyword("PREAUTH")) st = ResponseStatus::PreAuth;
        else if (!tagged && keyword("BYE")) st = ResponseStatus::Bye;
        else return false;
        return true;
    }

    // An nstring of the envelope being built: its bytes go straight into the envelope's.
    bool env_nstring(Envelope::Builder::Span& out) {
        // The field is recorded as an offset and a length rather than a pointer, because the
        // shared buffer may move as later fields are appended. With "abc" already stored, a
        // following "de" gets offset 3 and length 2.
        std::string& b = env_->bytes();
        const std::size_t from = b.size();
        if (peek() == '"') {
            if (!quoted_append(b)) return false;
        } else if (peek() == '{') {
            if (!literal_append(b)) return false;
        } else {
            if (!nil()) return false;
            // NIL appends nothing and stores a default span, without using the current offset.
            out = {};
            return true;
        }
        out = {static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(b.size() - from)};
        return true;
    }

    // Four nstrings separated by single spaces, kept in wire order. The && chain stops at the
    // first mismatch, so a later field is never read from the wrong position.
    bool address(std::array<Envelope::Builder::Span, 4>& a) {
        return eat('(') && env_nstring(a[0]) && sp() && env_nstring(a[1]) && sp() && env_nstring(a[2]) && sp() &&
               env_nstring(a[3]) && eat(')');
    }

    // NIL and a list are told apart by the flag given to end_list(). An opened list needs at least
    // one address, so "()" fails. The addresses added since the previous list belong to this one,
    // which is why each list is ended before the next begins.
    bool address_list(Envelope::List l) {
        if (nil()) { env_->end_list(l, false); return true; }
        if (!eat('(')) return false;
        do {
            if (!address(env_->add_address())) return false;
            sp();  // some servers separate the addresses
        } while (peek() == '(');
        if (!eat(')')) return false;
        env_->end_list(l, true);
        return true;
    }

    // env_ is set only while this runs. One builder per thread is enough even for nested messages,
    // because body() finishes reading an envelope before it descends into the body that the
    // envelope belongs to.
    bool envelope(Envelope& out) {
        // Built in a builder kept by the thread: its room is reused from one response to the next.
        static thread_local Envelope::Builder builder;
        builder.clear();
        env_ = &builder;
        using L = Envelope::List;
        using T = Envelope::Text;
        // The order of the && operands is the order of the fields on the wire, so it cannot be
        // rearranged.
        const bool ok = eat('(') && env_nstring(builder.text(T::Date)) && sp() &&
                        env_nstring(builder.text(T::Subject)) && sp() && address_list(L::From) && sp() &&
                        address_list(L::Sender) && sp() && address_list(L::ReplyTo) && sp() &&
                        address_list(L::To) && sp() && address_list(L::Cc) && sp() && address_list(L::Bcc) &&
                        sp() && env_nstring(builder.text(T::InReplyTo)) && sp() &&
                        env_nstring(builder.text(T::MessageId)) && eat(')');
        env_ = nullptr;
        if (ok) out = builder.finish();
        return ok;
    }

    // The parameters of node i (its disposition's when `disp`), into the tree being built.
    bool body_params(std::size_t i, bool disp) {
        // NIL leaves the node untouched, while "()" passes through begin_params() and end_params()
        // with no pairs. Keys and values must be strings, so NIL in place of a value fails.
        if (nil()) return true;
        if (!eat('(')) return false;
        const std::size_t begin = tree_->begin_params();
        if (peek() != ')') {
            do {
                auto& [k, v] = tree_->push_param();
                if (!string(k) || !sp() || !string(v)) return false;
                k = as_text(std::move(k));
                v = as_text(std::move(v));
            } while (sp());
        }
        if (!eat(')')) return false;
        tree_->end_params(i, disp, begin);
        return true;
    }

    bool disposition(std::size_t i) {
        if (nil()) return true;
        if (!eat('(')) return false;
        std::string type;
        if (!string(type) || !sp()) return false;
        // The disposition is stored before its parameters are read, because body_params() with
        // disp set attaches them to this node's disposition.
        tree_->node(i).disposition = ContentDisposition{as_text(std::move(type)), std::nullopt};
        return body_params(i, true) && eat(')');
    }

    // One string and a parenthesised list end up in the same form: "en" and ("en") both give a
    // list of one. NIL leaves out without a value, and an empty "()" fails.
    bool language(std::optional<std::vector<std::string>>& out) {
        if (eat('(')) {
            std::vector<std::string> list;
            do {
                std::string l;
                if (!string(l)) return false;
                list.push_back(as_text(std::move(l)));
            } while (sp());
            if (!eat(')')) return false;
            out = std::move(list);
            return true;
        }
        std::optional<std::string> one;
        if (!nstring_text(one)) return false;
        if (one) out = std::vector<std::string>{std::move(*one)};
        else out.reset();
        return true;
    }

    // Reads one value of unknown meaning: a list of further values, a 32-bit number, or an
    // nstring. Lists recurse and share the depth limit with body(), so nesting one kind inside the
    // other does not gain extra levels.
    bool extension(BodyExtension& e) {
        if (peek() == '(') {
            if (++depth_ > kMaxDepth) return false;
            ++p_;
            e.kind = BodyExtension::Kind::List;
            do {
                BodyExtension item;
                if (!extension(item)) return false;
                e.list.push_back(std::move(item));
            } while (sp());
            --depth_;
            return eat(')');
        }
        if (peek() >= '0' && peek() <= '9') {
            e.kind = BodyExtension::Kind::Number;
            return number(e.number);
        }
        e.kind = BodyExtension::Kind::Text;
        return nstring_text(e.text);
    }

    // [SP dsp [SP lang [SP loc *(SP ext)]]] shared by both part kinds; md5 is the single part's.
    bool ext_tail(std::size_t i, std::optional<std::string>&& md5) {
        // placeholder
        BodyTail t;
        t.md5 = std::move(md5);
        if (sp()) {
            if (!disposition(i)) return false;
            if (sp()) {
                if (!language(t.language)) return false;
                if (sp()) {
                    if (!nstring_text(t.location)) return false;
                    BodyExtension rest;
                    rest.kind = BodyExtension::Kind::List;
                    // Further values are wrapped in one List, so several extensions are kept in
                    // order as a single value.
                    while (sp()) {
                        BodyExtension item;
                        if (!extension(item)) return false;
                        rest.list.push_back(std::move(item));
                    }
                    if (!rest.list.empty()) t.extension = std::move(rest);
                }
            }
        }
        // The tail is allocated only when a field holds something; a part whose trailing fields
        // are all NIL gets none.
        if (t.md5 || t.language || t.location || t.extension) tree_->node(i).tail = std::make_unique<BodyTail>(std::move(t));
        return true;
    }

    // A quoted string without escapes, seen in place; false (nothing consumed) for anything else.
    bool plain_quoted(std::string_view& out) noexcept {
        if (peek() != '"') return false;
        const char* d = s_.data();
        // Scans with a local index and moves p_ only on success, so the caller can retry the same
        // bytes with string(), which handles escapes and literals.
        std::size_t q = p_ + 1;
        while (q < s_.size() && !(kClass[static_cast<unsigned char>(d[q])] & kQuotedStop)) ++q;
        if (q >= s_.size() || d[q] != '"') return false;
        out = s_.substr(p_ + 1, q - p_ - 1);
        p_ = q + 1;
        return true;
    }

    // Reads the fields that follow the type and subtype of a single part: parameters, id,
    // description, encoding and size in octets. A NIL id or description leaves the node's default
    // in place.
    bool body_fields(std::size_t i) {
        // The encoding is read in place when it can be: "QUOTED-PRINTABLE" is one byte too long for a
        // string's own room.
        std::string_view enc;
        std::string enc_copy;
        std::optional<std::string> id, description;
        if (!body_params(i, false) || !sp() || !nstring_text(id) || !sp() || !nstring_text(description) || !sp())
            return false;
        // This reference stays good to the end of the method because nothing below adds a node.
        BodyPartFields& f = tree_->node(i).fields;
        if (id) f.id = std::move(*id);
        if (description) f.description = std::move(*description);
        if (!plain_quoted(enc)) {
            if (!string(enc_copy)) return false;
            // enc now views enc_copy, which is why enc_copy is declared outside this block.
            enc = enc_copy;
        }
        if (!sp() || !number(f.octets)) return false;
        using E = TransferEncoding::Kind;
        if (text::iequals_ascii(enc, "7BIT")) f.encoding.kind = E::SevenBit;
        else if (text::iequals_ascii(enc, "8BIT")) f.encoding.kind = E::EightBit;
        else if (text::iequals_ascii(enc, "BINARY")) f.encoding.kind = E::Binary;
        else if (text::iequals_ascii(enc, "BASE64")) f.encoding.kind = E::Base64;
        else if (text::iequals_ascii(enc, "QUOTED-PRINTABLE")) f.encoding.kind = E::QuotedPrintable;
        else {
            // An unlisted encoding does not fail the part: its name is kept as text so that the
            // caller can decide.
            f.encoding.kind = E::Other;
            f.encoding.other = as_text(std::string(enc));
        }
        return true;
    }

    // Node i of the tree being built; a reference to it holds only until the next node is added.
    bool body(std::size_t i) {
        // Counts this part as a level: the hundredth nested level is still read and the next one
        // fails. The matching decrement is reached only by a part that parsed.
        if (++depth_ > kMaxDepth) return false;
        if (!eat('(')) return false;
        using K = BodyStructure::Kind;
        // A part that begins with another '(' is a multipart, since a single part begins with its
        // type as a string.
        if (peek() == '(') {
            tree_->node(i).kind = K::Multipart;
            while (peek() == '(') {
                if (!body(tree_->add_part(i))) return false;
                // A space between two parts is skipped only when another '(' follows. The space
                // before the subtype is thus left for sp() below, whether or not the server
                // separates the parts.
                if (p_ + 1 < s_.size() && s_[p_] == ' ' && s_[p_ + 1] == '(') ++p_;
            }
            // Fetched only now, because adding the children may have moved the nodes. The wire
            // carries just the subtype of a multipart, so the type is filled in by hand.
            BodyStructure& b = tree_->node(i);
            b.content_type.type = "multipart";
            if (!sp() || !string(b.content_type.subtype)) return false;
            b.content_type.subtype = as_text(std::move(b.content_type.subtype));
            // The parameters and what follows them are optional, as the plain BODY item ends after
            // the subtype.
            if (sp()) {
                if (!body_params(i, false) || !ext_tail(i, {})) return false;
            }
        } else {
            {
                BodyStructure& b = tree_->node(i);
                if (!string(b.content_type.type) || !sp() || !string(b.content_type.subtype) || !sp()) return false;
                b.content_type.type = as_text(std::move(b.content_type.type));
                b.content_type.subtype = as_text(std::move(b.content_type.subtype));
            }
            // b above is confined to its block and fetched again after this call, which keeps each
            // reference short-lived.
            if (!body_fields(i)) return false;
            BodyStructure& b = tree_->node(i);
            const bool is_message = text::iequals_ascii(b.content_type.type, "MESSAGE") &&
                                    (text::iequals_ascii(b.content_type.subtype, "RFC822") ||
                                     text::iequals_ascii(b.content_type.subtype, "GLOBAL"));
            if (text::iequals_ascii(b.content_type.type, "TEXT")) {
                b.kind = K::Text;
                if (!sp() || !number(b.lines)) return false;
            } else if (is_message && p_ + 1 < s_.size() && s_[p_] == ' ' && s_[p_ + 1] == '(') {
                b.kind = K::Message;
                ++p_;
                // The order matters for more than the wire: b.envelope is filled before add_body()
                // adds a node and may invalidate b. The line count is therefore written through a
                // fresh tree_->node(i).
                if (!envelope(b.envelope) || !sp() || !body(tree_->add_body(i)) || !sp() ||
                    !number(tree_->node(i).lines))
                    return false;
            } else {
                b.kind = K::Basic;
            }
            if (sp()) {
                std::optional<std::string> md5;
                if (!nstring_text(md5) || !ext_tail(i, std::move(md5))) return false;
            }
        }
        --depth_;
        return eat(')');
    }

    // tree_ is set only while the recursion runs, and out is assigned only when the whole tree was
    // read.
    bool body_tree(mail::BodyTree& out) {
        // Built in a builder kept by the thread: its room is reused from one response to the next.
        static thread_local mail::BodyTree::Builder builder;
        builder.clear();
        tree_ = &builder;
        const bool ok = body(builder.add_root());
        tree_ = nullptr;
        if (ok) out = builder.finish();
        return ok;
    }

    bool section(std::optional<SectionPath>& out) {
        // after "BODY["
        if (eat(']')) return true;
        // An empty section, "BODY[]", has already returned with out unset. From here on out gets a
        // value: "1.2.MIME" gives parts 1 and 2 with section Mime, while "HEADER" gives no parts,
        // full set and section Header.
        SectionPath sec;
        auto msgtext = [&](bool allow_mime) -> bool {
            if (keyword("HEADER.FIELDS.NOT") || keyword("HEADER.FIELDS")) {
                if (!sp() || !eat('(')) return false;
                // The field names are checked for form and then dropped, so a reply for selected
                // fields is reported as Header, just like a full header.
                do {
                    std::string name;
                    if (!astring(name)) return false;
                } while (sp());
                if (!eat(')')) return false;
                sec.section = MessageSection::Header;
                return true;
            }
            if (keyword("HEADER")) { sec.section = MessageSection::Header; return true; }
            if (keyword("TEXT")) { sec.section = MessageSection::Text; return true; }
            if (allow_mime && keyword("MIME")) { sec.section = MessageSection::Mime; return true; }
            return false;
        };
        if (peek() >= '0' && peek() <= '9') {
            do {
                // After a dot, something other than 1 to 9 must be a section name, and this ends
                // the path. Part numbers start at 1: "0" fails at once because no part precedes
                // it, and "1.0" fails because 0 is not a name.
                if (!(peek() >= '1' && peek() <= '9')) {
                    if (!sec.parts.empty() && msgtext(true)) break;
                    return false;
                }
                std::uint32_t n = 0;
                if (!number(n)) return false;
                sec.parts.push_back(n);
            } while (eat('.'));
        } else {
            sec.full = true;
            // MIME is refused here because it is only accepted after a part number.
            if (!msgtext(false)) return false;
        }
        if (!eat(']')) return false;
        out = std::move(sec);
        return true;
    }

    // Reads one FETCH item and appends it to out. An unknown item fails, and with it the whole
    // response, since its length cannot be known without knowing its form.
    bool msg_att(std::vector<FetchAttribute>& out) {
        // Only the keywords that share the first letter are tried.
        const char c0 = upper(peek());
        if (c0 == 'F' && keyword("FLAGS")) {
            FlagsItem f;
            if (!sp() || !flag_list(f.flags, false)) return false;
            for (auto& s : f.flags) s = as_text(std::move(s));
            out.emplace_back(std::move(f));
        } else if (c0 == 'U' && keyword("UID")) {
            Uid u;
            if (!sp() || !number(u.value)) return false;
            out.emplace_back(u);
        } else if (c0 == 'R' && keyword("RFC822.SIZE")) {
            Rfc822Size v;
            if (!sp() || !number(v.value)) return false;
            out.emplace_back(v);
        } else if (c0 == 'R' && keyword("RFC822.HEADER")) {
            Rfc822Header v;
            if (!sp() || !nstring(v.data)) return false;
            out.emplace_back(std::move(v));
        } else if (c0 == 'R' && keyword("RFC822.TEXT")) {
            Rfc822Text v;
            if (!sp() || !nstring(v.data)) return false;
            out.emplace_back(std::move(v));
        } else if (c0 == 'R' && keyword("RFC822")) {
            Rfc822 v;
            if (!sp() || !nstring(v.data)) return false;
            out.emplace_back(std::move(v));
        } else if (c0 == 'I' && keyword("INTERNALDATE")) {
            InternalDate d;
            if (!sp() || !quoted(d.text)) return false;
            out.emplace_back(std::move(d));
        } else if (c0 == 'E' && keyword("ENVELOPE")) {
            EnvelopeItem e;
            if (!sp() || !envelope(e.envelope)) return false;
            out.emplace_back(std::move(e));
        } else if (c0 == 'B' && keyword("BODYSTRUCTURE")) {
            BodyStructureItem b;
            if (!sp() || !body_tree(b.body)) return false;
            out.emplace_back(std::move(b));
        } else if (c0 == 'B' && keyword("BODY[")) {
            std::optional<SectionPath> sec;
            if (!section(sec)) return false;
            // The origin in "BODY[]<0>" is stored as 0, which stays distinct from no origin at
            // all.
            std::optional<std::uint32_t> origin;
            if (eat('<')) {
                std::uint32_t o = 0;
                if (!number(o) || !eat('>')) return false;
                origin = o;
            }
            BodySection b{SectionRef(std::move(sec), origin), std::nullopt};
            if (!sp() || !nstring(b.data)) return false;
            out.emplace_back(std::move(b));
        } else if (c0 == 'B' && keyword("BODY")) {
            // The same item type as for BODYSTRUCTURE, so a consumer cannot tell from it which of
            // the two keywords was sent.
            BodyStructureItem b;
            if (!sp() || !body_tree(b.body)) return false;
            out.emplace_back(std::move(b));
        } else if (c0 == 'M' && keyword("MODSEQ")) {
            ModSeq m;
            if (!sp() || !eat('(') || !number64(m.value) || !eat(')')) return false;
            out.emplace_back(m);
        } else if (c0 == 'X' && keyword("X-GM-MSGID")) {
            GmailMsgId m;
            if (!sp() || !number64(m.value)) return false;
            out.emplace_back(m);
        } else if (c0 == 'X' && keyword("X-GM-THRID")) {
            GmailThrId m;
            if (!sp() || !number64(m.value)) return false;
            out.emplace_back(m);
        } else if (c0 == 'X' && keyword("X-GM-LABELS")) {
            GmailLabels l;
            if (!sp() || !eat('(')) return false;
            if (peek() != ')') {
                do {
                    std::string s;
                    // A label starting with a backslash is read as a flag and keeps the backslash.
                    // Others are astrings, since labels may be quoted or sent as literals.
                    if (peek() == '\\') {
                        if (!flag(s, false)) return false;
                    } else if (!astring_text(s)) {
                        return false;
                    }
                    l.labels.push_back(std::move(s));
                } while (sp());
            }
            if (!eat(')')) return false;
            out.emplace_back(std::move(l));
        } else {
            return false;
        }
        return true;
    }

    // n is the number before the keyword: a count for EXISTS and RECENT, and a message sequence
    // number for EXPUNGE and FETCH.
    std::optional<ImapResponse> numbered(std::uint32_t n) {
        if (keyword("EXISTS")) return MailboxData{MailboxExists{n}};
        if (keyword("RECENT")) return MailboxData{MailboxRecent{n}};
        if (keyword("EXPUNGE")) return Expunge{n};
        if (keyword("FETCH")) {
            // Parsed into a vector kept by the thread, then moved into one of the exact size: a kept
            // response holds no spare attribute room.
            static thread_local std::vector<FetchAttribute> scratch;
            // Cleared on entry because an earlier parse that failed midway returns without
            // emptying it.
            scratch.clear();
            if (!sp() || !eat('(')) return std::nullopt;
            do {
                if (!msg_att(scratch)) return std::nullopt;
            } while (sp());
            if (!eat(')')) return std::nullopt;
            Fetch f;
            f.seq = n;
            f.attributes.reserve(scratch.size());
            // The attributes are moved, so message contents already taken from an external are not
            // copied again.
            for (FetchAttribute& a : scratch) f.attributes.push_back(std::move(a));
            scratch.clear();
            return f;
        }
        return std::nullopt;
    }

    // Serves LIST and LSUB alike. The attribute list may be empty, but the delimiter and name must
    // follow, and data after the name makes response() refuse the line.
    std::optional<ImapResponse> list_data() {
        MailboxList l;
        if (!sp() || !eat('(')) return std::nullopt;
        if (peek() != ')') {
            do {
                std::string f;
                if (!flag(f, false)) return std::nullopt;
                using K = NameAttribute::Kind;
                NameAttribute a;
                static constexpr std::pair<std::string_view, K> table[] = {
                    {"\\noinferiors", K::NoInferiors}, {"\\noselect", K::NoSelect}, {"\\marked", K::Marked},
                    {"\\unmarked", K::Unmarked}, {"\\all", K::All}, {"\\archive", K::Archive},
                    {"\\drafts", K::Drafts}, {"\\flagged", K::Flagged}, {"\\junk", K::Junk},
                    {"\\sent", K::Sent}, {"\\trash", K::Trash},
                };
                for (const auto& [name, kind] : table) {
                    if (text::iequals_ascii(f, name)) { a.kind = kind; break; }
                }
                // Only an Extension attribute keeps its text; for the kinds in the table the kind
                // says it all.
                if (a.kind == K::Extension) a.text = std::move(f);
                l.attributes.push_back(std::move(a));
            } while (sp());
        }
        if (!eat(')') || !sp()) return std::nullopt;
        // NIL leaves the delimiter unset. The name below is read with astring(), not
        // astring_text(), so it keeps the exact bytes the server sent.
        if (!nil()) {
            std::string d;
            if (!quoted(d)) return std::nullopt;
            l.delimiter = as_text(std::move(d));
        }
        if (!sp() || !astring(l.name)) return std::nullopt;
        return MailboxData{std::move(l)};
    }

    std::optional<ImapResponse> status_data() {
        MailboxStatus st;
        if (!sp() || !astring(st.name) || !sp() || !eat('(')) return std::nullopt;
        if (peek() != ')') {
            do {
                using K = StatusAttribute::Kind;
                StatusAttribute a;
                // HIGHESTMODSEQ is the one attribute read as 64 bits. The others must fit in 32
                // bits, and an unknown name fails the whole response.
                bool wide = false;
                if (keyword("MESSAGES")) a.kind = K::Messages;
                else if (keyword("RECENT")) a.kind = K::Recent;
                else if (keyword("UIDNEXT")) a.kind = K::UidNext;
                else if (keyword("UIDVALIDITY")) a.kind = K::UidValidity;
                else if (keyword("UNSEEN")) a.kind = K::Unseen;
                else if (keyword("HIGHESTMODSEQ")) { a.kind = K::HighestModSeq; wide = true; }
                else return std::nullopt;
                if (!sp()) return std::nullopt;
                if (wide) {
                    if (!number64(a.value)) return std::nullopt;
                } else {
                    std::uint32_t v = 0;
                    if (!number(v)) return std::nullopt;
                    a.value = v;
                }
                st.attributes.push_back(a);
            } while (sp());
        }
        if (!eat(')')) return std::nullopt;
        return MailboxData{std::move(st)};
    }

    // Zero or more numbers, each after one space, so a bare "* SEARCH" is a valid empty result.
    // Anything other than a number after a space fails.
    bool numbers(std::vector<std::uint32_t>& out) {
        while (sp()) {
            std::uint32_t n = 0;
            if (!number(n)) return false;
            out.push_back(n);
        }
        return true;
    }

    // A leading digit means a numbered response; otherwise keywords are tried in turn from the
    // same position, which works because a failed keyword() consumes nothing.
    std::optional<ImapResponse> untagged() {
        if (peek() >= '0' && peek() <= '9') {
            std::uint32_t n = 0;
            if (!number(n) || !sp()) return std::nullopt;
            return numbered(n);
        }
        ResponseStatus st;
        if (status_word(st, false)) {
            UntaggedStatus u;
            u.status = st;
            if (!resp_text(u.code, u.text)) return std::nullopt;
            return u;
        }
        if (keyword("CAPABILITY")) {
            Capabilities c;
            if (!capability_list(c.capabilities, '\0')) return std::nullopt;
            return c;
        }
        if (keyword("FLAGS")) {
            MailboxFlags f;
            if (!sp() || !flag_list(f.flags, false)) return std::nullopt;
            for (auto& s : f.flags) s = as_text(std::move(s));
            return MailboxData{std::move(f)};
        }
        if (keyword("LIST") || keyword("LSUB")) return list_data();
        if (keyword("STATUS")) return status_data();
        if (keyword("SEARCH")) {
            MailboxSearch s;
            if (!numbers(s.numbers)) return std::nullopt;
            return MailboxData{std::move(s)};
        }
        if (keyword("SORT")) {
            MailboxSort s;
            if (!numbers(s.numbers)) return std::nullopt;
            return MailboxData{std::move(s)};
        }
        if (keyword("VANISHED")) {
            Vanished v;
            if (!sp()) return std::nullopt;
            // "VANISHED (EARLIER) 3:5" sets earlier and gives the range 3 to 5; without the
            // parenthesised word the set follows directly.
            if (eat('(')) {
                if (!keyword("EARLIER") || !eat(')') || !sp()) return std::nullopt;
                v.earlier = true;
            }
            if (!uid_set(v.uids)) return std::nullopt;
            return v;
        }
        using XK = ExtensionData::Kind;
        static constexpr std::pair<std::string_view, XK> ext[] = {
            {"QUOTAROOT", XK::QuotaRoot}, {"QUOTA", XK::Quota}, {"ID", XK::Id}, {"ACL", XK::Acl},
            {"LISTRIGHTS", XK::ListRights}, {"MYRIGHTS", XK::MyRights},
        };
        const std::size_t b = p_;
        for (const auto& [name, kind] : ext) {
            // keyword() may have matched and moved p_ even though the byte after it was then
            // refused, so each entry starts again from b.
            p_ = b;
            if (keyword(name) && (at_crlf() || peek() == ' ')) {
                // The data is kept raw, from the "*" through the CRLF, and the cursor jumps to the
                // final CRLF to satisfy response(). Literals on the way are not read, so if one
                // was cut out, the check in parse_response() turns this success into a failure.
                p_ = s_.size() - 2;
                return ExtensionData{kind, std::string(s_)};
            }
        }
        p_ = b;
        if (keyword("METADATA") && peek() == ' ') {
            p_ = s_.size() - 2;
            return MailboxData{MailboxMetadata{std::string(s_)}};
        }
        return std::nullopt;
    }
};

std::optional<ImapResponse> Parser::response() {
    // The shortest accepted input is "+" with CRLF. Checking the ending first also guarantees that
    // the jumps to s_.size() - 2 land on the CRLF.
    if (s_.size() < 3 || s_.compare(s_.size() - 2, 2, "\r\n") != 0) return std::nullopt;
    std::optional<ImapResponse> r;
    if (eat('+')) {
        Continuation c;
        if (!resp_text(c.code, c.text)) return std::nullopt;
        r = std::move(c);
    } else if (eat('*')) {
        if (!sp()) return std::nullopt;
        r = untagged();
    } else {
        Tagged t;
        std::size_t b = p_;
        while (p_ < s_.size() && is_astring_char(static_cast<unsigned char>(s_[p_])) && s_[p_] != '+') ++p_;
        if (b == p_ || !sp()) return std::nullopt;
        // The extra 1 removes the space that sp() has just consumed: for "a1 OK", b is 0 and p_ is
        // 3, so the tag has length 2.
        t.tag = std::string(s_.substr(b, p_ - b - 1));
        ResponseStatus st;
        if (!status_word(st, true)) return std::nullopt;
        t.status = st;
        if (!resp_text(t.code, t.text)) return std::nullopt;
        r = std::move(t);
    }
    // Success requires that everything up to the final CRLF was consumed, so trailing data after a
    // well-formed start is refused here.
    if (!r || !crlf_end()) return std::nullopt;
    return r;
}

}  // namespace

// Without externals one pass is enough, since nothing can be taken from the caller. With them, the
// first pass leaves externals as it was, and nullopt from it means that the caller still holds all
// the contents.
std::optional<ImapResponse> parse_response(std::string_view bytes, std::vector<ExternalLiteral>* externals) {
    if (!externals || externals->empty()) return Parser(bytes, nullptr, false).response();
    // The grammar never looks inside a literal, so a pass with empty stand-ins decides the outcome
    // without giving up the contents, which the fall-back needs when the parse fails.
    {
        Parser probe(bytes, externals, true);
        if (!probe.response() || !probe.used_every_external()) return std::nullopt;
    }
    // A new parser starts again from the beginning and this time moves the data out, so after a
    // successful return the externals that were read no longer hold their contents.
    return Parser(bytes, externals, false).response();
}

}  // namespace kavrin_core::imap
