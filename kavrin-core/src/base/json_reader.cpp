/*
 * Parses JSON text with nlohmann's SAX parser, either into a tree of nodes that remember where
 * they ended or into a plain Json value. While parsing, the input iterator moves a cursor shared
 * with the builder, which turns it into byte offsets for nodes and errors. JsonRef then gives one
 * view over both forms, and the readers, variant lookups and Record work through it, handing back
 * a value or a JsonError. Errors found on a tree carry a line and column; those on a plain Json do
 * not.
 */
#include "base/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "base/text.hpp"

namespace kavrin_core::json {

namespace detail {

// Node and Member contain each other, so Node's vector is declared while Member is still
// incomplete.
struct Member;

// One parsed value. The union field in use is the one kind names; strings, arrays and objects use
// the members below it instead, and reading a union field that does not match kind is not checked
// anywhere.
struct Node {
    Kind kind = Kind::null;
    union {
        bool b;
        std::uint64_t u = 0;
        std::int64_t i;
        double d;
    };
    std::string str;
    std::vector<Node> items;
    std::vector<Member> members;  // document order, repeats kept
    std::size_t end = 0;           // byte offset just after the value
};

struct Member {
    std::string first;
    Node second;
};

}  // namespace detail

using detail::Node;

std::string JsonError::text() const {
    if (line == 0) return description;
    return fmt::format("{} at line {} column {}", description, line, column);
}

// Text helpers for refusals

namespace {

// Shortest round-trip digits; plain notation between 1e-5 and 1e16, else "1e30" / "1.5e-7".
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    // Called without a precision, to_chars gives the shortest digits that read back as the same
    // double. The text is then taken apart into a sign, bare digits and a decimal exponent, and
    // laid out again below.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!sci.empty() && sci[0] == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    int exp10 = 0;
    // from_chars does not accept a leading plus sign, so it is stepped over; a minus is left for
    // it to read.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    const int length = static_cast<int>(digits.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
    const int k = kk - length;
    // Whole numbers: 1500 arrives as "1.5e+03", so digits is "15", kk is 4 and k is 2, giving
    // "1500.0". Zero has digits "0" and kk 1 and comes out as "0.0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 12.5 has digits "125" and kk 2, so two digits go
        // before it.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // Small fractions: 0.00123 has digits "123" and kk -2, so two zeros follow the point. The
        // smallest kk taken here is -4, which is 1e-5.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

// A string as refusals quote it: in double quotes, with escapes for quotes, backslashes and
// characters that do not print.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t c = text::next_scalar(s, pos);
        switch (c) {
        case U'\0': out += "\\0"; break;
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\\': out += "\\\\"; break;
        case U'"': out += "\\\""; break;
        default:
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || c == 0x2028 ||
                c == 0x2029 || c == 0xFEFF || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069))
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else
                text::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string elements_text(std::string_view expected, std::size_t n) {
    return fmt::format("{} with {} element{}", expected, n, n == 1 ? "" : "s");
}

}  // namespace

// Document and the strict parser

Document::Document() : root_(std::make_unique<Node>()) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// Node to delete it.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// The ref borrows both the heap node and this Document, the latter for positions. Moving the
// Document keeps the nodes in place but not its own address, so refs should be taken once it has
// reached its final place, and must not outlive it.
JsonRef Document::root() const noexcept { return JsonRef(root_.get(), this); }

std::pair<std::size_t, std::size_t> Document::position(std::size_t offset) const {
    // line_starts_ holds the offset after each line feed, beginning with 0.
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    const std::size_t line = static_cast<std::size_t>(it - line_starts_.begin());
    return {line, offset - *(it - 1)};
}

namespace {

// Input iterator that reports how far the lexer has read.
struct TrackingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    // The parser copies its iterators, so the progress is kept outside them: every copy writes to
    // the same place.
    const char** cursor = nullptr;

    reference operator*() const { return *p; }
    TrackingIterator& operator++() {
        // The cursor ends up one past the byte just consumed, which is what the offsets in the
        // builders count on.
        ++p;
        *cursor = p;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto copy = *this;
        ++*this;
        return copy;
    }
    bool operator==(const TrackingIterator& o) const { return p == o.p; }
    bool operator!=(const TrackingIterator& o) const { return p != o.p; }
};

std::vector<std::size_t> line_starts(std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    return starts;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_number_byte(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// The refusal text for a syntax error, in the reader's own words.
std::pair<std::string, std::size_t> describe_syntax_error(std::string_view text, std::size_t position,
                                                      const nlohmann::detail::exception& ex,
                                                      std::optional<Kind> innermost) {
    // The branches below recognise nlohmann's messages by fragments of their wording, so a library
    // update that rewords them changes the results here. The order matters too: several messages
    // contain more than one of these fragments, and the first match wins.
    const std::string_view what = ex.what();
    // The lexer counts the end of input as one more character read, so position can exceed the
    // text size. The offset is clamped for reporting, while the raw position is still compared
    // below to tell a token cut short from a malformed one.
    const std::size_t at = std::min(position, text.size());
    // At the end of the text: a value was due (at the start, after ":" or ","), or the rest
    // of an array or object.
    auto eof_text = [&]() -> std::string {
        // Looks at the last byte that is not white space. "[1," ends in a comma, so a value was
        // due; "[1" ends in a digit, so the innermost open container decides and the answer is a
        // list.
        std::size_t p = text.size();
        while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t' || text[p - 1] == '\n' || text[p - 1] == '\r'))
            --p;
        const char prev = p > 0 ? text[p - 1] : '\0';
        if (prev == '[') return "EOF while parsing a list";
        if (prev == '{') return "EOF while parsing an object";
        if (!innermost || prev == '\0' || prev == ':' || prev == ',') return "EOF while parsing a value";
        return *innermost == Kind::array ? "EOF while parsing a list" : "EOF while parsing an object";
    };
    // 406 is nlohmann's out-of-range error for a number too large for a double, such as 1e999.
    if (ex.id == 406) return {"number out of range", at};
    if (what.find("missing closing quote") != std::string_view::npos) return {"EOF while parsing a string", at};
    if (what.find("control character") != std::string_view::npos)
        return {"control character (\\u0000-\\u001F) found while parsing a string", at};
    if (what.find("must be followed by 4 hex digits") != std::string_view::npos)
        return {position > text.size() ? "EOF while parsing a string" : "invalid escape", at};
    if (what.find("U+D800..U+DBFF must be followed") != std::string_view::npos)
        return {"lone leading surrogate in hex escape", at};
    if (what.find("U+DC00..U+DFFF must follow") != std::string_view::npos ||
        what.find("ill-formed UTF-8") != std::string_view::npos)
        return {"invalid unicode code point", at};
    if (what.find("forbidden character after backslash") != std::string_view::npos) return {"invalid escape", at};
    if (what.find("invalid number") != std::string_view::npos) {
        if (position > text.size()) return {"EOF while parsing a value", at};
        return {"invalid number", at};
    }
    const bool trailing = what.find("; expected end of input") != std::string_view::npos;
    // Numbers are held back here because the second half of "01" also arrives as an unexpected
    // number after a complete value; the number branch below tells the two apart.
    if (trailing && what.find("unexpected number") == std::string_view::npos) return {"trailing characters", at};
    if (what.find("invalid literal") != std::string_view::npos) {
        if (position > text.size()) return {"EOF while parsing a value", at};
        // The last byte read is the one that broke the literal, so the walk goes back over letters
        // to the start of the word. "trux" starts with t and is a misspelt literal; "xyz" could
        // not have begun any value.
        std::size_t start = at > 0 ? at - 1 : 0;
        while (start > 0 && is_letter(text[start - 1])) --start;
        const char first = start < text.size() ? text[start] : '\0';
        return {(first == 't' || first == 'f' || first == 'n') ? "expected ident" : "expected value", at};
    }
    if (what.find("unexpected end of input") != std::string_view::npos) return {eof_text(), at};
    if (what.find("unexpected number literal") != std::string_view::npos) {
        // A number right after a lone leading zero ("01") is one malformed number.
        std::size_t q = at > 0 ? at - 1 : 0;
        while (q > 0 && is_number_byte(text[q - 1])) --q;
        // For "-01" the walk back stops at the minus, which is skipped so that the zero and the
        // digit after it are compared. For "1 2" the walk stops at the 2, no leading zero is
        // found, and the number is trailing text.
        if (q < at && text[q] == '-') ++q;
        if (q + 1 < at && text[q] == '0' && text[q + 1] >= '0' && text[q + 1] <= '9') return {"invalid number", at};
        if (trailing) return {"trailing characters", at};
    }
    // A token the grammar does not allow here.
    const bool after_comma = [&] {
        std::size_t p = at > 0 ? at - 1 : 0;  // the unexpected token's last byte
        while (p > 0) {
            const char c = text[--p];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c == ',';
        }
        return false;
    }();
    // A bracket or brace is one byte long, so the search for a comma starts in the right place
    // only for these; that is why after_comma is used together with closing.
    const bool closing = at > 0 && (text[at - 1] == ']' || text[at - 1] == '}');
    if (what.find("while parsing object key") != std::string_view::npos)
        return {closing && after_comma ? "trailing comma" : "key must be a string", at};
    if (what.find("while parsing object separator") != std::string_view::npos) return {"expected `:`", at};
    // The dash keeps this to the state after a member's value, where the parser names neither key
    // nor separator.
    if (what.find("while parsing object -") != std::string_view::npos) return {"expected `,` or `}`", at};
    if (what.find("while parsing array") != std::string_view::npos) return {"expected `,` or `]`", at};
    if (closing && after_comma) return {"trailing comma", at};
    return {"expected value", at};
}


// Receives nlohmann's SAX events and builds the Node tree under root. A handler that returns false
// stops the parse. Each value goes through place(), which finds its slot from the innermost open
// container and records its end.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Builder(std::string_view text, const char** cursor, Node& root) : text_(text), cursor_(cursor), root_(root) {}

    bool null() {
        place(offset()).kind = Kind::null;
        return true;
    }
    bool boolean(bool v) {
        Node& n = place(offset());
        n.kind = Kind::boolean;
        n.b = v;
        return true;
    }
    // Called for integers written with a minus sign; those without one arrive at number_unsigned.
    bool number_integer(number_integer_t v) {
        Node& n = place(number_end());
        if (v == 0) {  // "-0": a negative zero, which no integer type holds
            n.kind = Kind::floating;
            n.d = -0.0;
        } else {
            n.kind = Kind::signed_int;
            n.i = v;
        }
        return true;
    }
    bool number_unsigned(number_unsigned_t v) {
        Node& n = place(number_end());
        n.kind = Kind::unsigned_int;
        n.u = v;
        return true;
    }
    // Besides fractions and exponents, integers that do not fit 64 bits arrive here, so they are
    // floating from then on.
    bool number_float(number_float_t v, const string_t&) {
        Node& n = place(number_end());
        n.kind = Kind::floating;
        n.d = v;
        return true;
    }
    bool string(string_t& s) {
        Node& n = place(offset());
        n.kind = Kind::string;
        // The parser hands over its own buffer and allows it to be moved from.
        n.str = std::move(s);
        return true;
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Kind::object); }
    bool key(string_t& k) {
        Node& obj = *stack_.back();
        // The member starts with a null node, and the next value event fills it through place(). A
        // repeated name gets a second entry, so that readers can refuse duplicates.
        obj.members.push_back(detail::Member{std::move(k), Node{}});
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Kind::array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
        // An error that is already set is kept.
        if (!error_)
            error_ = describe_syntax_error(text_, position, ex,
                                           stack_.empty() ? std::nullopt : std::optional<Kind>(stack_.back()->kind));
        return false;
    }

    std::optional<std::pair<std::string, std::size_t>> error_;

private:
    std::size_t offset() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }
    // The lexer reads one byte past a number unless the number ends the text.
    std::size_t number_end() const {
        std::size_t o = offset();
        // A complete number ends in a digit, so any other byte before the cursor is the one read
        // ahead. In "[12," the offset is 4, the byte before it is the comma, and the number ends
        // at 3.
        if (o > 0 && !(text_[o - 1] >= '0' && text_[o - 1] <= '9')) --o;
        return o;
    }

    // Picks the slot for the next value: the root when nothing is open, a new element in an array,
    // or the value of the member that key() added last.
    Node& place(std::size_t end) {
        Node* n;
        if (stack_.empty()) {
            n = &root_;
        } else if (stack_.back()->kind == Kind::array) {
            n = &stack_.back()->items.emplace_back();
        } else {
            n = &stack_.back()->members.back().second;
        }
        n->end = end;
        return *n;
    }
    bool open(Kind k) {
        // stack_ holds the containers open now, so exactly max_depth levels are accepted. The
        // limit also bounds the recursion in node_to_json. The offset reported is just past the
        // bracket that went too deep.
        if (stack_.size() >= max_depth) {
            error_ = {std::string(depth_refusal), offset()};
            return false;
        }
        Node& n = place(offset());
        n.kind = k;
        stack_.push_back(&n);
        return true;
    }
    bool close() {
        // Replaces the end set by open(), which was just past the opening bracket, so errors about
        // a container point at its close.
        stack_.back()->end = offset();
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    const char** cursor_;
    Node& root_;
    // Open containers, outermost first. The pointers stay valid because only the innermost
    // container's vector grows: a parent gets no new element until its child is closed and popped,
    // so no reallocation moves a node on the stack.
    std::vector<Node*> stack_;
};

}  // namespace

ReadResult<Document> parse_document(std::string_view text) {
    Document doc;
    // The line table comes first because fail() needs it, and it stays with the document for
    // errors found long after parsing.
    doc.line_starts_ = line_starts(text);
    auto fail = [&](std::string description, std::size_t offset) {
        auto [line, column] = doc.position(offset);
        return JsonError{std::move(description), line, column};
    };
    // The parser underneath would pass over a byte-order mark; here it is not white space.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value", 1);

    const char* cursor = text.data();
    Builder builder(text, &cursor, *doc.root_);
    TrackingIterator first{text.data(), &cursor};
    TrackingIterator last{text.data() + text.size(), &cursor};
    // The two flags make the parser refuse text after the value and refuse comments.
    const bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || builder.error_) {
        if (builder.error_) return fail(std::move(builder.error_->first), builder.error_->second);
        return fail("expected value", 0);
    }
    return doc;
}

namespace {

// nlohmann's own DOM builder (a repeated name: the last wins) with the strict limits added.
class ValueBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The false keeps nlohmann's builder from throwing; errors come back through the return value
    // and error_.
    ValueBuilder(std::string_view text, const char** cursor, Json& out) : text_(text), cursor_(cursor), dom_(out, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) {
        // The same rule as in Builder, so that "-0" is a negative zero in both forms.
        if (v == 0) return dom_.number_float(-0.0, "-0");
        return dom_.number_integer(v);
    }
    bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
    bool string(string_t& v) { return dom_.string(v); }
    bool binary(binary_t&) { return false; }
    // The depth check runs first, so a container that is too deep does not reach the DOM builder.
    bool start_object(std::size_t n) { return open(Kind::object) && dom_.start_object(n); }
    bool key(string_t& k) { return dom_.key(k); }
    bool end_object() {
        kinds_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return open(Kind::array) && dom_.start_array(n); }
    bool end_array() {
        kinds_.pop_back();
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        if (!error_)
            error_ = describe_syntax_error(text_, position, ex,
                                           kinds_.empty() ? std::nullopt : std::optional<Kind>(kinds_.back()));
        return false;
    }

    std::optional<std::pair<std::string, std::size_t>> error_;

private:
    bool open(Kind k) {
        if (kinds_.size() >= max_depth) {
            error_ = {std::string(depth_refusal), static_cast<std::size_t>(*cursor_ - text_.data())};
            return false;
        }
        kinds_.push_back(k);
        return true;
    }

    std::string_view text_;
    const char** cursor_;
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    // Kinds of the open containers, outermost first. It gives the depth and the innermost kind,
    // and must be pushed and popped in step with the DOM builder's own nesting.
    std::vector<Kind> kinds_;
};

}  // namespace

ReadResult<Json> parse_value(std::string_view text) {
    auto fail = [&](std::string description, std::size_t offset) {
        // Line starts are worked out only on failure, since a Json keeps no positions. Errors
        // found later in the value therefore have no line or column.
        const auto starts = line_starts(text);
        auto it = std::upper_bound(starts.begin(), starts.end(), offset);
        return JsonError{std::move(description), static_cast<std::size_t>(it - starts.begin()), offset - *(it - 1)};
    };
    if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value", 1);
    Json out;
    const char* cursor = text.data();
    ValueBuilder builder(text, &cursor, out);
    TrackingIterator first{text.data(), &cursor};
    TrackingIterator last{text.data() + text.size(), &cursor};
    const bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || builder.error_) {
        if (builder.error_) return fail(std::move(builder.error_->first), builder.error_->second);
        return fail("expected value", 0);
    }
    return out;
}

// JsonRef

namespace {

Kind kind_of(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return Kind::null;
    case Json::value_t::boolean: return Kind::boolean;
    case Json::value_t::number_unsigned: return Kind::unsigned_int;
    case Json::value_t::number_integer:
        // A Json built in code may hold a non-negative number as a signed integer. It is reported
        // as unsigned, so signed_int here means below zero, as it does in a parsed tree.
        return j.get<std::int64_t>() < 0 ? Kind::signed_int : Kind::unsigned_int;
    case Json::value_t::number_float: return Kind::floating;
    case Json::value_t::string: return Kind::string;
    case Json::value_t::array: return Kind::array;
    case Json::value_t::object: return Kind::object;
    default: return Kind::null;  // binary and discarded never come from JSON text
    }
}

}  // namespace

Kind JsonRef::kind() const noexcept { return n_ ? n_->kind : kind_of(*j_); }

// This and the next accessors do not check the kind of a tree node: they read the field as it
// stands. Callers must look at kind() first.
bool JsonRef::boolean() const { return n_ ? n_->b : j_->get<bool>(); }
std::uint64_t JsonRef::unsigned_int() const {
    if (n_) return n_->u;
    if (j_->is_number_unsigned()) return j_->get<std::uint64_t>();
    // Reached for a non-negative number stored as signed, which kind_of reports as unsigned, so
    // the cast keeps the value.
    return static_cast<std::uint64_t>(j_->get<std::int64_t>());
}
std::int64_t JsonRef::signed_int() const { return n_ ? n_->i : j_->get<std::int64_t>(); }
double JsonRef::floating() const { return n_ ? n_->d : j_->get<double>(); }
std::string_view JsonRef::string() const {
    if (n_) return n_->str;
    return j_->get_ref<const std::string&>();
}

std::size_t JsonRef::size() const {
    // A scalar node has no members, so it gives 0, as the Json branch does.
    if (n_) return n_->kind == Kind::array ? n_->items.size() : n_->members.size();
    return (j_->is_array() || j_->is_object()) ? j_->size() : 0;
}

JsonRef JsonRef::element(std::size_t i) const {
    if (n_) return JsonRef(&n_->items.at(i), d_);
    return JsonRef(j_->at(i));
}

std::string_view JsonRef::member_name(std::size_t i) const {
    // In a tree the index follows document order and is range-checked by at(). In a Json it
    // follows the object's own iteration order, is reached by stepping from the start, and must be
    // below size().
    if (n_) return n_->members.at(i).first;
    auto it = j_->begin();
    std::advance(it, static_cast<std::ptrdiff_t>(i));
    return it.key();
}

JsonRef JsonRef::member_value(std::size_t i) const {
    if (n_) return JsonRef(&n_->members.at(i).second, d_);
    return JsonRef(std::next(j_->begin(), static_cast<std::ptrdiff_t>(i)).value());
}

void JsonRef::for_each_member(const std::function<bool(std::string_view, JsonRef)>& f) const {
    if (n_) {
        // Tree members come in document order with repeats, so the callback may see a name twice.
        // A parsed Json has already dropped the earlier ones. Returning false from the callback
        // ends the walk.
        for (const auto& [name, value] : n_->members)
            if (!f(name, JsonRef(&value, d_))) return;
        return;
    }
    if (!j_->is_object()) return;
    for (auto it = j_->begin(); it != j_->end(); ++it)
        if (!f(it.key(), JsonRef(*it))) return;
}

std::optional<JsonRef> JsonRef::find(std::string_view name) const {
    if (n_) {
        // Searching from the back gives the last of several repeated names, which is also the one
        // a parsed Json keeps.
        for (auto it = n_->members.rbegin(); it != n_->members.rend(); ++it)
            if (it->first == name) return JsonRef(&it->second, d_);
        return std::nullopt;
    }
    if (!j_->is_object()) return std::nullopt;
    auto it = j_->find(name);
    if (it == j_->end()) return std::nullopt;
    return JsonRef(*it);
}

std::string JsonRef::unexpected() const {
    switch (kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_int: return fmt::format("integer `{}`", unsigned_int());
    case Kind::signed_int: return fmt::format("integer `{}`", signed_int());
    case Kind::floating: return fmt::format("floating point `{}`", float_text(floating()));
    case Kind::string: return "string " + quoted(string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
    }
    return "null";
}

JsonError JsonRef::error(std::string description) const {
    if (!n_ || !d_) return JsonError{std::move(description)};
    auto [line, column] = d_->position(n_->end);
    return JsonError{std::move(description), line, column};
}

namespace {

Json node_to_json(const Node& n) {
    switch (n.kind) {
    case Kind::null: return nullptr;
    case Kind::boolean: return n.b;
    case Kind::unsigned_int: return n.u;
    case Kind::signed_int: return n.i;
    case Kind::floating: return n.d;
    case Kind::string: return n.str;
    case Kind::array: {
        Json a = Json::array();
        for (const auto& item : n.items) a.push_back(node_to_json(item));
        return a;
    }
    case Kind::object: {
        Json o = Json::object();
        // Assigning by name lets a later repeat overwrite an earlier one, which matches
        // parse_value.
        for (const auto& [name, value] : n.members) o[name] = node_to_json(value);
        return o;
    }
    }
    return nullptr;
}

}  // namespace

Json JsonRef::to_json() const { return n_ ? node_to_json(*n_) : *j_; }

// Refusal texts

JsonError invalid_type(JsonRef found, std::string_view expected) {
    return found.error(fmt::format("invalid type: {}, expected {}", found.unexpected(), expected));
}
// For a value of an acceptable kind whose content is refused, such as an integer out of range;
// invalid_type is for the wrong kind.
JsonError invalid_value(JsonRef found, std::string_view expected) {
    return found.error(fmt::format("invalid value: {}, expected {}", found.unexpected(), expected));
}
JsonError invalid_length(JsonRef at, std::size_t length, std::string_view expected) {
    return at.error(fmt::format("invalid length {}, expected {}", length, expected));
}
// Here at is the container, so in a parsed document the position is just after its closing
// bracket.
JsonError missing_field(JsonRef at, std::string_view name) { return at.error(fmt::format("missing field `{}`", name)); }
JsonError duplicate_field(JsonRef at, std::string_view name) {
    return at.error(fmt::format("duplicate field `{}`", name));
}

// Gives "`a`", "`a` or `b`", or "one of `a`, `b`, `c`", depending on the count.
std::string one_of(std::span<const std::string_view> names) {
    switch (names.size()) {
    case 0: return "nothing";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
        std::string out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) out += ", ";
            out += fmt::format("`{}`", names[i]);
        }
        return out;
    }
    }
}

JsonError unknown_variant(JsonRef at, std::string_view found, std::span<const std::string_view> expected) {
    if (expected.empty()) return at.error(fmt::format("unknown variant `{}`, there are no variants", found));
    return at.error(fmt::format("unknown variant `{}`, expected {}", found, one_of(expected)));
}

// Basic readers

ReadResult<std::string> Reader<std::string>::read(JsonRef v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return std::string(v.string());
}

ReadResult<bool> Reader<bool>::read(JsonRef v) {
    if (v.kind() != Kind::boolean) return invalid_type(v, "a boolean");
    return v.boolean();
}

ReadResult<double> Reader<double>::read(JsonRef v) {
    switch (v.kind()) {
    case Kind::floating: return v.floating();
    // Integers are accepted as well; above 2^53 the conversion may round.
    case Kind::unsigned_int: return static_cast<double>(v.unsigned_int());
    case Kind::signed_int: return static_cast<double>(v.signed_int());
    default: return invalid_type(v, "f64");
    }
}

ReadResult<std::uint64_t> detail::read_unsigned(JsonRef v, std::uint64_t max, std::string_view expected) {
    switch (v.kind()) {
    case Kind::unsigned_int:
        if (v.unsigned_int() > max) return invalid_value(v, expected);
        return v.unsigned_int();
    // A negative integer has the right kind but is below the range. With a max of 255, both 256
    // and -1 are invalid values, while 1.0 and "-0" are floats and so invalid types.
    case Kind::signed_int: return invalid_value(v, expected);
    default: return invalid_type(v, expected);  // a fraction or an exponent is a float: refused
    }
}

ReadResult<std::int64_t> detail::read_signed(JsonRef v, std::int64_t min, std::int64_t max, std::string_view expected) {
    switch (v.kind()) {
    case Kind::unsigned_int:
        // max must not be negative, or this cast would turn it into a huge limit. Signed values
        // are below zero, so the branch further down needs to test only the lower bound.
        if (v.unsigned_int() > static_cast<std::uint64_t>(max)) return invalid_value(v, expected);
        return static_cast<std::int64_t>(v.unsigned_int());
    case Kind::signed_int:
        if (v.signed_int() < min) return invalid_value(v, expected);
        return v.signed_int();
    default: return invalid_type(v, expected);
    }
}

// Variants

ReadResult<std::size_t> detail::read_unit_variant_index(JsonRef v, std::span<const std::string_view> names) {
    // Both "a" and {"a": null} name the variant a, and the result is its index in names.
    auto index_of = [&](std::string_view s) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == s) return i;
        return std::nullopt;
    };
    if (v.is_string()) {
        if (auto i = index_of(v.string())) return *i;
        return unknown_variant(v, v.string(), names);
    }
    if (v.is_object()) {
        // In a parsed document repeated names count separately, so {"a": null, "a": null} is
        // refused here.
        if (v.size() != 1) return invalid_value(v, "map with a single key");
        const auto name = v.member_name(0);
        const auto i = index_of(name);
        if (!i) return unknown_variant(v, name, names);
        const JsonRef value = v.member_value(0);
        if (!value.is_null()) return invalid_type(value, "unit");
        return *i;
    }
    return invalid_type(v, "string or map");
}

ReadResult<std::size_t> detail::read_tag_index(JsonRef v, std::string_view tag, std::string_view expected,
                                               std::span<const std::string_view> names) {
    // The tag is either the named member of an object or the first element of an array. Both paths
    // leave it in found, and the check that it is a string is shared at the end.
    std::optional<JsonRef> found;
    if (v.is_object()) {
        std::optional<JsonError> repeated;
        v.for_each_member([&](std::string_view name, JsonRef value) {
            if (name != tag) return true;
            // The walk goes on after the first match in order to notice a second one, which is
            // reported at its own position.
            if (found) {
                repeated = duplicate_field(value, tag);
                return false;
            }
            found = value;
            return true;
        });
        if (repeated) return std::move(*repeated);
        if (!found) return missing_field(v, tag);
    } else if (v.is_array()) {
        if (v.size() == 0) return invalid_length(v, 0, expected);
        // Record::read_array steps over this same element when the record has a tag.
        found = v.element(0);
    } else {
        return invalid_type(v, expected);
    }
    if (!found->is_string()) return invalid_type(*found, "variant identifier");
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == found->string()) return i;
    return unknown_variant(*found, found->string(), names);
}

// Record

ReadStatus Record::read(JsonRef v) const {
    if (v.is_object()) return read_object(v);
    if (v.is_array() && array_form_) return read_array(v);
    return invalid_type(v, expected_);
}

ReadStatus Record::read_object(JsonRef v) const {
    // Marks the fields met so far, which serves both to refuse repeats and, after the walk, to
    // find absent fields. A bad member is therefore reported before a missing one.
    std::vector<bool> seen(fields_.size(), false);
    std::optional<JsonError> failed;
    v.for_each_member([&](std::string_view name, JsonRef value) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].name != name) continue;
            if (seen[i]) {
                failed = duplicate_field(value, name);
                return false;
            }
            seen[i] = true;
            // Nothing undoes earlier assign calls when a later member fails, so the target must
            // not be used after an error.
            auto r = fields_[i].assign(value);
            if (!r) {
                failed = std::move(r).error();
                return false;
            }
            return true;
        }
        return true;  // unknown members (and the tag) are passed over
    });
    if (failed) return std::move(*failed);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (seen[i]) continue;
        // Absent fields are handled by mode: required ones fail, optional ones are assigned null,
        // and defaulted ones get no assign call. The null Json lives only for that one statement,
        // so assign must not keep a reference to it.
        if (fields_[i].mode == Mode::required) return missing_field(v, fields_[i].name);
        if (fields_[i].mode == Mode::optional) {
            // Absent is none.
            auto r = fields_[i].assign(Json());
            if (!r) return std::move(r).error();
        }
    }
    return {};
}

ReadStatus Record::read_array(JsonRef v) const {
    const std::size_t skip = tag_ ? 1 : 0;
    // n counts the elements left for fields. The comparison keeps an empty array with a tag from
    // wrapping below zero.
    const std::size_t n = v.size() >= skip ? v.size() - skip : 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i < n) {
            auto r = fields_[i].assign(v.element(i + skip));
            if (!r) return r;
            continue;
        }
        // Elements match fields by position, so a short array leaves the last fields unset, and
        // only defaulted ones may be. With a tag and three required fields, ["t", 1, 2] leaves n
        // at 2 and fails at i = 2 with "invalid length 2". Optional fields must be present here,
        // unlike in the object form.
        if (fields_[i].mode != Mode::defaulted) return invalid_length(v, i, elements_text(expected_, fields_.size()));
    }
    // Surplus elements are checked last, so an error in an earlier element is reported first.
    if (n > fields_.size()) return invalid_length(v, v.size(), "fewer elements in array");
    return {};
}

// Command arguments

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, const JsonError& reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason.text());
}

// Writing

std::string dump(const Json& v, int indent) { return v.dump(indent, ' ', false, Json::error_handler_t::replace); }
std::string dump(const OrderedJson& v, int indent) {
    // The replace handler writes U+FFFD for invalid UTF-8 where the default would throw. A
    // negative indent gives a single line.
    return v.dump(indent, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kavrin_core::json
