/*
 * Exercises a JSON reading layer that turns text or already parsed values into typed C++ records,
 * and pins the exact wording of its refusals. Each sample record or enum gets a Reader
 * specialization, so a nested value such as an Endpoint inside an Account is read by the same
 * route as a top-level one. Input takes one of two paths: text, where a refusal ends in a line and
 * column, or a Json value, where it carries no position. Small helpers flatten either result into
 * one string, so accepted and refused inputs can share a table. The order of fields in a Record is
 * also the order of elements in its array form.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.hpp"

using namespace kavrin_core::json;

// Records shaped like the system's own, to exercise every reading rule.
namespace {

enum class Security { tls, starttls, plain };
// The order here shows in messages: a bad value is refused with "expected one of `tls`,
// `starttls`, `plain`". Matching is exact, so "TLS" is unknown.
constexpr Variant<Security> kSecurity[] = {
    {"tls", Security::tls}, {"starttls", Security::starttls}, {"plain", Security::plain}};

struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    Security security = Security::tls;
};

struct Contact {
    std::string email;
    // Empty both when the member is absent and when it is null; the array form still needs a slot
    // for it.
    std::optional<std::string> name;
    std::uint32_t count = 0;
    std::string last_used;
};

struct Account {
    std::string id;
    Endpoint imap;
    std::string color;
    std::string signature;               // absent: empty; null: refused
    std::optional<Json> templates;       // opaque; null: none
};

enum class Importance { high, normal, low };
constexpr Variant<Importance> kImportance[] = {
    {"high", Importance::high}, {"normal", Importance::normal}, {"low", Importance::low}};

struct Outgoing {
    std::vector<std::string> to;
    std::string subject;
    std::optional<std::string> in_reply_to;  // must be present in the array form
    Importance importance = Importance::normal;
};

enum class ResolveStatus { accepted, rejected };
// With two entries the refusal reads "expected `accepted` or `rejected`", without the "one of"
// used for longer tables.
constexpr Variant<ResolveStatus> kStatus[] = {{"accepted", ResolveStatus::accepted}, {"rejected", ResolveStatus::rejected}};
// The status decides which other member is filled: reason for rejected, imap for accepted. The
// other one keeps its initial value.
struct Resolve {
    ResolveStatus status = ResolveStatus::rejected;
    std::string reason;
    std::optional<Endpoint> imap;
};

}  // namespace

template <>
struct kavrin_core::json::Reader<Security> {
    static ReadResult<Security> read(JsonRef v) { return read_unit_variant<Security>(v, kSecurity); }
};
template <>
struct kavrin_core::json::Reader<Importance> {
    // A unit variant can be written as a string or as a map with a single key whose value is null,
    // so "low" and {"low":null} both give Importance::low.
    static ReadResult<Importance> read(JsonRef v) { return read_unit_variant<Importance>(v, kImportance); }
};
template <>
struct kavrin_core::json::Reader<Endpoint> {
    static ReadResult<Endpoint> read(JsonRef v) {
        Endpoint e;
        // The fields are filled in place, and the record is returned only if the whole read
        // succeeds. The first argument is the name that refusals quote, as in "expected struct
        // Endpoint". The order host, port, security is what lets ["h",993,"starttls"] be read.
        KC_TRY_VOID(Record("struct Endpoint")
                        .required("host", e.host)
                        .required("port", e.port)
                        .required("security", e.security)
                        .read(v));
        return e;
    }
};
template <>
struct kavrin_core::json::Reader<Contact> {
    static ReadResult<Contact> read(JsonRef v) {
        Contact c;
        // The JSON name lastUsed differs from the C++ member, and messages use the JSON name.
        KC_TRY_VOID(Record("struct Contact")
                        .required("email", c.email)
                        .optional("name", c.name)
                        .required("count", c.count)
                        .required("lastUsed", c.last_used)
                        .read(v));
        return c;
    }
};
template <>
struct kavrin_core::json::Reader<Account> {
    static ReadResult<Account> read(JsonRef v) {
        Account a;
        // An absent defaulted member keeps its initial value, but a null is handed to the member's
        // own type: signature refuses it, while templates, being optional, becomes empty. The
        // defaulted members stand last so that the array form can leave them off.
        KC_TRY_VOID(Record("struct Account")
                        .required("id", a.id)
                        .required("imap", a.imap)
                        .required("color", a.color)
                        .defaulted("signature", a.signature)
                        .defaulted("templates", a.templates)
                        .read(v));
        return a;
    }
};
template <>
struct kavrin_core::json::Reader<Outgoing> {
    static ReadResult<Outgoing> read(JsonRef v) {
        Outgoing o;
        // The optional inReplyTo sets the shortest array form. Although the two members before it
        // are defaulted, an array has to reach the third slot: [[],"s"] is refused and
        // [[],"s",null] is accepted, with importance left at normal.
        KC_TRY_VOID(Record("struct Outgoing")
                        .defaulted("to", o.to)
                        .defaulted("subject", o.subject)
                        .optional("inReplyTo", o.in_reply_to)
                        .defaulted("importance", o.importance)
                        .read(v));
        return o;
    }
};
template <>
struct kavrin_core::json::Reader<Resolve> {
    static ReadResult<Resolve> read(JsonRef v) {
        Resolve r;
        // The tag is read first because it selects the set of fields to read next. In an object it
        // may stand anywhere, so {"reason":"notAllowed","status":"rejected"} works; in an array it
        // is the first element.
        KC_TRY(r.status, read_tag<ResolveStatus>(v, "status", "internally tagged enum Resolve", kStatus));
        if (r.status == ResolveStatus::rejected) {
            // The same value is read a second time, now as the chosen variant. tagged("status")
            // accounts for the tag, which is not counted as a field: ["rejected"] is refused as
            // length 0, expected 1 element.
            KC_TRY_VOID(Record("struct variant Resolve::Rejected").tagged("status").required("reason", r.reason).read(v));
        } else {
            // Read into a plain Endpoint first, so the optional member is set only once the
            // required value has been read.
            Endpoint imap;
            KC_TRY_VOID(Record("struct variant Resolve::Accepted").tagged("status").required("imap", imap).read(v));
            r.imap = imap;
        }
        return r;
    }
};

namespace {

template <class T>
std::string refusal(std::string_view text) {
    auto r = read_text<T>(text);
    // This marker stands in the tables for success. No refusal has this text, so one string
    // comparison covers both outcomes.
    if (r) return "(accepted)";
    return r.error().text();
}

// Counterpart of refusal for an already parsed value; there is no source text left to point into,
// so the expected strings end without a line and column.
template <class T>
std::string refusal_of_value(const Json& v) {
    auto r = read<T>(v);
    if (r) return "(accepted)";
    return r.error().text();
}

// Gives balanced arrays, for example "[[]]" for depth 2. The text is valid JSON at any depth above
// zero, so only the nesting limit can refuse it.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonReader, SyntaxRefusals) {
    struct Case {
        std::string text, refusal;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n", "EOF while parsing a value at line 2 column 0"},
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[nul]", "expected ident at line 1 column 5"},
        {"tr", "EOF while parsing a value at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 3"},
        {nested(128), "recursion limit exceeded at line 1 column 128"},
    };
    for (const auto& c : cases) {
        auto r = parse_document(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.refusal) << c.text;
        auto v = parse_value(c.text);  // the same rules straight into an nlohmann value
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().text(), c.refusal) << c.text;
    }
    // The boundary from below: 127 levels pass on both paths, while the table refuses 128 at the
    // 128th bracket.
    EXPECT_TRUE(parse_document(nested(127)));
    EXPECT_TRUE(parse_value(nested(127)));
    EXPECT_TRUE(parse_document(" \t\r\n{\"a\": [1, -2, 3.5, true, null, \"\xC3\xA9\"]} \n"));
}

TEST(JsonReader, RecordRefusalsFromText) {
    struct Case {
        std::string text, refusal;
    };
    // Whether a number is an integer depends on its spelling, not its value: 993.0 and 1e3 are
    // floating point and get "invalid type", as does -0. An integer outside 0 to 65535, such as
    // 70000 or -1, gets "invalid value" instead. Unknown names are skipped, so "Host" is passed
    // over and host is then reported missing, but a known name given twice is refused.
    const Case cases[] = {
        {R"({"host":"h","port":993,"security":"tls","extra":[1,{"x":null}]})", "(accepted)"},
        {R"({"host":"h","port":0,"security":"plain"})", "(accepted)"},
        {R"(["h",993,"starttls"])", "(accepted)"},
        {R"({"host":"h","port":70000,"security":"tls"})", "invalid value: integer `70000`, expected u16"},
        {R"({"host":"h","port":-1,"security":"tls"})", "invalid value: integer `-1`, expected u16"},
        {R"({"host":"h","port":993.0,"security":"tls"})", "invalid type: floating point `993.0`, expected u16"},
        {R"({"host":"h","port":1e3,"security":"tls"})", "invalid type: floating point `1000.0`, expected u16"},
        {R"({"host":"h","port":-0,"security":"tls"})", "invalid type: floating point `-0.0`, expected u16"},
        {R"({"host":"h","port":"993","security":"tls"})", "invalid type: string \"993\", expected u16"},
        {R"({"host":"h","port":993,"security":"TLS"})",
         "unknown variant `TLS`, expected one of `tls`, `starttls`, `plain`"},
        {R"({"host":"h","port":993,"security":7})", "invalid type: integer `7`, expected string or map"},
        {R"({"host":"h","port":993})", "missing field `security`"},
        {R"({"host":"h","host":"i","port":993,"security":"tls"})", "duplicate field `host`"},
        {R"({"Host":"h","port":993,"security":"tls"})", "missing field `host`"},
        {R"({"host":null,"port":993,"security":"tls"})", "invalid type: null, expected a string"},
        {R"({"host":["h"],"port":993,"security":"tls"})", "invalid type: sequence, expected a string"},
        {R"({"host":{},"port":993,"security":"tls"})", "invalid type: map, expected a string"},
        {R"(["h",993])", "invalid length 2, expected struct Endpoint with 3 elements"},
        {R"(["h",993,"tls",1])", "invalid length 4, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct Endpoint"},
        {"true", "invalid type: boolean `true`, expected struct Endpoint"},
    };
    for (const auto& c : cases) {
        // An accepted case has no " at line " part, so find returns npos and the marker stays
        // whole.
        std::string got = refusal<Endpoint>(c.text);
        // Positions are checked separately; here only the wording.
        if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
        EXPECT_EQ(got, c.refusal) << c.text;
    }
}

TEST(JsonReader, RefusalsFromTextCarryTheirPosition) {
    // Points at the value, not at its name: on the second line two spaces, the quoted name, the
    // colon and a space take ten columns, so the 5 is at column 11.
    EXPECT_EQ(refusal<Endpoint>("{\n  \"host\": 5,\n  \"port\": 1, \"security\": \"tls\"}"),
              "invalid type: integer `5`, expected a string at line 2 column 11");
    // A missing field can be known only once the object ends, so the position is that of the
    // closing brace, the twelfth byte.
    EXPECT_EQ(refusal<Endpoint>("{\"host\":\"h\"}"), "missing field `port` at line 1 column 12");
}

TEST(JsonReader, OptionalDefaultedAndOpaqueMembers) {
    // 4294967295 is the largest 32-bit unsigned value; one more is refused below.
    auto c = read_text<Contact>(R"({"email":"a@x","count":4294967295,"lastUsed":""})");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->name);
    EXPECT_EQ(c->count, 4294967295u);
    EXPECT_FALSE(read_text<Contact>(R"({"email":"a@x","name":null,"count":1,"lastUsed":""})")->name);
    // The first 50 characters end with the space after "u32", which shows that the wording stops
    // there and the position follows.
    EXPECT_EQ(refusal<Contact>(R"({"email":"a","count":4294967296,"lastUsed":""})").substr(0, 50),
              "invalid value: integer `4294967296`, expected u32 ");
    // In the array form an optional value must be present (null allowed).
    EXPECT_TRUE(read_text<Contact>(R"(["a",null,1,""])"));
    EXPECT_EQ(refusal_of_value<Contact>(Json::parse(R"(["a",null,1])")),
              "invalid length 3, expected struct Contact with 4 elements");

    const std::string endpoint = R"({"host":"h","port":1,"security":"tls"})";
    auto a = read_text<Account>(R"({"id":"1","imap":)" + endpoint + R"(,"color":"#000000"})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->signature, "");
    EXPECT_FALSE(a->templates);
    // For signature, absent and null differ: absent gave the empty string above, null is refused.
    EXPECT_EQ(refusal_of_value<Account>(Json::parse(R"({"id":"1","imap":)" + endpoint +
                                                    R"(,"color":"c","signature":null})")),
              "invalid type: null, expected a string");
    // A null leaves the optional empty instead of storing a Json null in it.
    auto with_null = read_text<Account>(R"({"id":"1","imap":)" + endpoint + R"(,"color":"c","templates":null})");
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->templates);
    // Opaque values: of a repeated name the last wins; members come out sorted.
    auto opaque = read_text<Account>(R"({"id":"1","imap":)" + endpoint +
                                     R"(,"color":"c","templates":[{"name":"n","id":1,"id":2}]})");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(dump(*opaque->templates), R"([{"id":2,"name":"n"}])");
    // The array form needs the leading required values; defaulted ones may be left off.
    EXPECT_TRUE(read_text<Account>(R"(["1",)" + endpoint + R"(,"c"])"));
    // The message counts all five fields, although three elements would be enough.
    EXPECT_EQ(refusal_of_value<Account>(Json::parse(R"(["1"])")),
              "invalid length 1, expected struct Account with 5 elements");
}

TEST(JsonReader, CommandValueRefusals) {
    struct Case {
        const char* json;
        std::string refusal;
    };
    // Array elements are read in order, and a short array is noticed only when a needed slot is
    // missing. So ["a"] is refused for the type of its first element, not for its length. The
    // empty object is accepted since no member is required. In the map form of a variant the key
    // count is checked, and then the value must be null, which is why {"low":1} is refused with
    // "expected unit".
    const Case cases[] = {
        {R"({})", "(accepted)"},
        {R"({"to":null})", "invalid type: null, expected a sequence"},
        {R"({"to":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"subject":null})", "invalid type: null, expected a string"},
        {R"({"importance":"High"})", "unknown variant `High`, expected one of `high`, `normal`, `low`"},
        {R"({"importance":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"importance":{}})", "invalid value: map, expected map with a single key"},
        {R"({"importance":{"low":null,"high":null}})", "invalid value: map, expected map with a single key"},
        {R"({"importance":{"low":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"importance":{"low":null}})", "(accepted)"},
        {R"(["a"])", "invalid type: string \"a\", expected a sequence"},
        {R"([[],"s"])", "invalid length 2, expected struct Outgoing with 4 elements"},
        {R"([[],"s",null])", "(accepted)"},
        {R"([[],"s",null,"low","x"])", "invalid length 5, expected fewer elements in array"},
        {R"("x")", "invalid type: string \"x\", expected struct Outgoing"},
        {R"(1.5)", "invalid type: floating point `1.5`, expected struct Outgoing"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of_value<Outgoing>(Json::parse(c.json)), c.refusal) << c.json;
    // The table shows only that the map form is accepted; this checks that it selects the right
    // value, which differs from the default normal.
    auto low = read<Outgoing>(Json::parse(R"({"importance":{"low":null}})"));
    EXPECT_EQ(low->importance, Importance::low);
}

TEST(JsonReader, InternallyTaggedRecords) {
    struct Case {
        std::string text, refusal;
    };
    const std::string ep = R"({"host":"h","port":1,"security":"tls"})";
    // The tag is judged before the other members: with "Accepted" and a numeric imap, only the
    // unknown variant is reported. A repeated tag is refused even when both values agree. A value
    // that is neither object nor array is refused under the enum's name, not a variant's.
    const Case cases[] = {
        {R"({"status":"rejected","reason":"blocked","message":"x"})", "(accepted)"},
        {R"({"reason":"notAllowed","status":"rejected"})", "(accepted)"},
        {R"(["rejected","blocked"])", "(accepted)"},
        {R"({"status":"accepted","imap":)" + ep + "}", "(accepted)"},
        {R"({"status":"pending"})", "unknown variant `pending`, expected `accepted` or `rejected`"},
        {R"({"status":"Accepted","imap":1})", "unknown variant `Accepted`, expected `accepted` or `rejected`"},
        {R"({"reason":"x"})", "missing field `status`"},
        {R"({"status":"rejected","status":"rejected","reason":"x"})", "duplicate field `status`"},
        {R"({"status":1,"reason":"x"})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"status":"accepted"})", "missing field `imap`"},
        {R"({"status":"rejected","reason":null})", "invalid type: null, expected a string"},
        {R"(["rejected"])", "invalid length 0, expected struct variant Resolve::Rejected with 1 element"},
        {R"("rejected")", "invalid type: string \"rejected\", expected internally tagged enum Resolve"},
    };
    for (const auto& c : cases) {
        std::string got = refusal<Resolve>(c.text);
        if (auto at = got.find(" at line "); at != std::string::npos) got.resize(at);
        EXPECT_EQ(got, c.refusal) << c.text;
    }
}

TEST(JsonReader, NullableTellsAbsentFromNull) {
    struct Patch {
        // The outer optional tells whether the name was present, the inner one whether its value
        // was other than null. A patch can thus keep, clear or set the member.
        std::optional<std::optional<std::string>> templates;
    };
    auto read_patch = [](const char* text) {
        Patch p;
        auto st = Record("struct Patch").nullable("templates", p.templates).read(Json::parse(text));
        // A non-fatal check is needed here: the ASSERT macros return without a value, which a
        // lambda returning Patch does not allow.
        EXPECT_TRUE(st) << text;
        return p;
    };
    EXPECT_FALSE(read_patch("{}").templates);
    const auto cleared = read_patch(R"({"templates":null})").templates;
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(*cleared);
    const auto set = read_patch(R"({"templates":"t"})").templates;
    // Both levels must be tested before the double dereference below.
    ASSERT_TRUE(set && *set);
    EXPECT_EQ(**set, "t");
}

TEST(JsonReader, MapsKeepTheLastOfARepeatedKey) {
    // Keys of a map are data, so a repeat replaces the earlier entry, unlike a record's field,
    // where it is a refusal.
    auto m = read_text<std::unordered_map<std::string, Contact>>(
        R"({"a":{"email":"1","count":1,"lastUsed":""},"a":{"email":"2","count":2,"lastUsed":""}})");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 1u);
    EXPECT_EQ(m->at("a").email, "2");
    using ContactMap = std::map<std::string, Contact>;
    // Even an empty array is not taken for an empty map.
    EXPECT_EQ(refusal_of_value<ContactMap>(Json::array()), "invalid type: sequence, expected a map");
}

TEST(JsonReader, HowRefusalsNameValues) {
    struct Case {
        const char* text;
        std::string unexpected;
    };
    const Case cases[] = {
        {"1.5", "floating point `1.5`"},
        {"1e300", "floating point `1e300`"},
        {"1.5e-7", "floating point `1.5e-7`"},
        {"0.0001", "floating point `0.0001`"},
        {"1e16", "floating point `1e16`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"123456789012345678901", "floating point `1.2345678901234568e20`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"0.0", "floating point `0.0`"},
        {"false", "boolean `false`"},
        {R"("a\"b\\c\n\t\u0001é")", R"(string "a\"b\\c\n\t\u{1}é")"},
        {"[]", "sequence"},
        {"{}", "map"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        auto doc = parse_document(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(doc->root().unexpected(), c.unexpected) << c.text;
    }
}

TEST(JsonReader, CommandArguments) {
    const Json args = Json::parse(R"({"uid":"7","folder":"INBOX","draft":null,"n":5})");
    auto missing = read_arg<std::uint32_t>(args, "get_message", "accountId");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "command get_message missing required key accountId");
    // The key exists but holds a string; "7" is not converted to a number. The inner refusal is
    // kept as the tail of the message.
    auto wrong = read_arg<std::uint32_t>(args, "get_message", "uid");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "invalid args `uid` for command `get_message`: invalid type: string \"7\", expected u32");
    EXPECT_EQ(*read_arg<std::string>(args, "get_message", "folder"), "INBOX");
    // The star unwraps the read result, so what is tested is the optional inside it. A null, an
    // absent key and arguments that are not an object all count as a successful read of nothing.
    EXPECT_FALSE(*read_optional_arg<Endpoint>(args, "send_message", "draft"));
    EXPECT_FALSE(*read_optional_arg<Endpoint>(args, "send_message", "absent"));
    EXPECT_FALSE(*read_optional_arg<Endpoint>(Json::array(), "send_message", "draft"));
    EXPECT_EQ(*read_optional_arg<std::uint32_t>(args, "list_messages", "n"), 5u);
    // No star here: the result itself is a refusal, because a required argument cannot be found in
    // a string.
    EXPECT_FALSE(read_arg<std::string>(Json("x"), "c", "k"));
}

TEST(JsonReader, DumpReplacesInvalidUtf8AndPrettyPrints) {
    Json v = Json::object();
    // The byte FF cannot occur in UTF-8; dump writes the replacement character EF BF BD for it
    // instead of failing.
    v["b"] = std::string("ok\xFF");
    v["a"] = Json::array();
    v["c"] = "\x01/\xC3\xA9";
    // Members come out sorted by name, whatever the order of insertion. The control character is
    // escaped, while the slash and the two-byte é are written unchanged.
    EXPECT_EQ(dump(v), "{\"a\":[],\"b\":\"ok\xEF\xBF\xBD\",\"c\":\"\\u0001/\xC3\xA9\"}");
    // An indent of 2 puts each element on its own line, but an empty object stays as {}.
    EXPECT_EQ(dump(Json::parse(R"({"x":[1,{}]})"), 2), "{\n  \"x\": [\n    1,\n    {}\n  ]\n}");
    // This type keeps insertion order, so z is written before a.
    OrderedJson o;
    o["z"] = 1;
    o["a"] = 2;
    EXPECT_EQ(dump(o), R"({"z":1,"a":2})");
    // Without a record to check names, a repeated one is accepted and the later value wins.
    auto parsed = parse_value(R"({"k":1,"k":2})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["k"], 2);
}
