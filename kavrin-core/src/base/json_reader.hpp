#pragma once
// The strict JSON record reader: every store file, service reply and command argument is read
// through it, and every refusal carries the system's fixed wording ("missing field `id`",
// "invalid type: null, expected a string", ...).
//
// Two sources, one reading API (JsonRef):
//  - text, through parse_document(): RFC 8259 with no byte-order mark, nothing but JSON white
//    space after the value, valid UTF-8, at most 127 levels of nesting; objects keep every member
//    in document order, so a record can refuse a repeated field; errors carry line and column;
//  - an already parsed nlohmann value (command arguments): one member per name, no positions.
//
// A record reader declares its fields in order and reads them by name:
//
//   ReadResult<Endpoint> read_endpoint(JsonRef v) {
//       Endpoint e;
//       KC_TRY_VOID(Record("struct Endpoint")
//                       .required("host", e.host)
//                       .required("port", e.port)
//                       .required("security", e.security, read_security)
//                       .read(v));
//       return e;
//   }
//
// Reader<T> gives the reader of a type (strings, bool, integers, double, nlohmann::json,
// std::optional, std::vector, string-keyed maps); specialise it for a record to make it usable
// inside vectors, optionals and maps.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"  // KC_TRY and KC_TRY_VOID work with ReadResult too

namespace kavrin_core::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonError {
    std::string description;
    std::size_t line = 0;  // 0: no position (a value that was not read from text)
    std::size_t column = 0;

    // The description, followed by " at line {} column {}" when there is a position.
    std::string text() const;
    bool operator==(const JsonError&) const = default;
};

template <class T>
using ReadResult = BasicResult<T, JsonError>;

using ReadStatus = ReadResult<void>;

enum class Kind : std::uint8_t { null, boolean, unsigned_int, signed_int, floating, string, array, object };

namespace detail {
struct Node;
}
class Document;

// A view of one value, of a Document or of an nlohmann value; both must outlive the view.
class JsonRef {
public:
    JsonRef(const Json& j) noexcept : j_(&j) {}  // NOLINT: implicit on purpose

    Kind kind() const noexcept;
    bool is_null() const noexcept { return kind() == Kind::null; }
    bool is_string() const noexcept { return kind() == Kind::string; }
    bool is_array() const noexcept { return kind() == Kind::array; }
    bool is_object() const noexcept { return kind() == Kind::object; }

    // Only for the matching kind.
    bool boolean() const;
    std::uint64_t unsigned_int() const;
    std::int64_t signed_int() const;  // always negative (non-negative integers are unsigned_int)
    double floating() const;
    std::string_view string() const;

    // Arrays: elements. Objects: members in document order, repeated names included.
    std::size_t size() const;
    JsonRef element(std::size_t i) const;
    std::string_view member_name(std::size_t i) const;
    JsonRef member_value(std::size_t i) const;
    // Members in document order until f answers false (the fast way through an nlohmann object).
    void for_each_member(const std::function<bool(std::string_view, JsonRef)>& f) const;
    // The last member of that name, if any.
    std::optional<JsonRef> find(std::string_view name) const;

    // How a refusal names this value: "null", "boolean `true`", "integer `7`",
    // "floating point `1.5`", "string \"x\"", "sequence", "map".
    std::string unexpected() const;
    // An error at this value's position (none for an nlohmann value).
    JsonError error(std::string description) const;

    // A plain nlohmann value (members sorted by name; of a repeated name the last wins).
    Json to_json() const;

private:
    friend class Document;
    JsonRef(const detail::Node* n, const Document* d) noexcept : n_(n), d_(d) {}

    const Json* j_ = nullptr;
    const detail::Node* n_ = nullptr;
    const Document* d_ = nullptr;
};

// A strictly parsed text. Movable; views into it stay valid while it lives.
class Document {
public:
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    JsonRef root() const noexcept;
    // 1-based line and the column of the byte before the offset (0 at the start of a line).
    std::pair<std::size_t, std::size_t> position(std::size_t offset) const;

private:
    friend ReadResult<Document> parse_document(std::string_view text);
    Document();
    std::unique_ptr<detail::Node> root_;
    std::vector<std::size_t> line_starts_;
};

// The strict rules of the system for JSON text (see the top of this file).
ReadResult<Document> parse_document(std::string_view text);
// The same rules, giving a plain value (for documents read as opaque JSON).
ReadResult<Json> parse_value(std::string_view text);

inline constexpr std::size_t max_depth = 127;
// The description of a refusal for nesting deeper than max_depth.
inline constexpr std::string_view depth_refusal = "recursion limit exceeded";

// Refusal texts.
JsonError invalid_type(JsonRef found, std::string_view expected);
JsonError invalid_value(JsonRef found, std::string_view expected);
JsonError invalid_length(JsonRef at, std::size_t length, std::string_view expected);
JsonError missing_field(JsonRef at, std::string_view name);
JsonError duplicate_field(JsonRef at, std::string_view name);
JsonError unknown_variant(JsonRef at, std::string_view found, std::span<const std::string_view> expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// Readers of the basic types.
template <class T, class = void>
struct Reader;

template <>
struct Reader<std::string> {
    static ReadResult<std::string> read(JsonRef v);
};
template <>
struct Reader<bool> {
    static ReadResult<bool> read(JsonRef v);
};
template <>
struct Reader<double> {
    static ReadResult<double> read(JsonRef v);
};
template <>
struct Reader<Json> {
    static ReadResult<Json> read(JsonRef v) { return v.to_json(); }
};

namespace detail {
ReadResult<std::uint64_t> read_unsigned(JsonRef v, std::uint64_t max, std::string_view expected);
ReadResult<std::int64_t> read_signed(JsonRef v, std::int64_t min, std::int64_t max, std::string_view expected);
template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}
}  // namespace detail

template <class T>
struct Reader<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static ReadResult<T> read(JsonRef v) {
        constexpr auto name = detail::integer_name<T>();
        if constexpr (std::is_unsigned_v<T>) {
            auto r = detail::read_unsigned(v, std::numeric_limits<T>::max(), name);
            if (!r) return std::move(r).error();
            return static_cast<T>(*r);
        } else {
            auto r = detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
            if (!r) return std::move(r).error();
            return static_cast<T>(*r);
        }
    }
};

// null is none; anything else is read as T.
template <class T>
struct Reader<std::optional<T>> {
    static ReadResult<std::optional<T>> read(JsonRef v) {
        if (v.is_null()) return std::optional<T>{};
        auto r = Reader<T>::read(v);
        if (!r) return std::move(r).error();
        return std::optional<T>(std::move(*r));
    }
};

template <class T>
struct Reader<std::vector<T>> {
    static ReadResult<std::vector<T>> read(JsonRef v) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto r = Reader<T>::read(v.element(i));
            if (!r) return std::move(r).error();
            out.push_back(std::move(*r));
        }
        return out;
    }
};

namespace detail {
template <class Map>
ReadResult<Map> read_map(JsonRef v) {
    if (!v.is_object()) return invalid_type(v, "a map");
    Map out;
    std::optional<JsonError> failed;
    v.for_each_member([&](std::string_view name, JsonRef value) {
        auto r = Reader<typename Map::mapped_type>::read(value);
        if (!r) {
            failed = std::move(r).error();
            return false;
        }
        out.insert_or_assign(std::string(name), std::move(*r));  // a repeated name: the last wins
        return true;
    });
    if (failed) return std::move(*failed);
    return out;
}
}  // namespace detail

template <class T>
struct Reader<std::map<std::string, T>> {
    static ReadResult<std::map<std::string, T>> read(JsonRef v) { return detail::read_map<std::map<std::string, T>>(v); }
};
template <class T>
struct Reader<std::unordered_map<std::string, T>> {
    static ReadResult<std::unordered_map<std::string, T>> read(JsonRef v) {
        return detail::read_map<std::unordered_map<std::string, T>>(v);
    }
};

template <class T>
ReadResult<T> read(JsonRef v) {
    return Reader<T>::read(v);
}
// Parses strictly and reads the whole document as T.
template <class T>
ReadResult<T> read_text(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::move(doc).error();
    return Reader<T>::read(doc->root());
}

// Enumerations written as strings.
template <class E>
struct Variant {
    std::string_view name;
    E value;
};

namespace detail {
// The variant index named by a unit variant value: a string, or an object whose single member is
// the variant's name with null as its value.
ReadResult<std::size_t> read_unit_variant_index(JsonRef v, std::span<const std::string_view> names);
ReadResult<std::size_t> read_tag_index(JsonRef v, std::string_view tag, std::string_view expected,
                                       std::span<const std::string_view> names);
template <class E>
std::vector<std::string_view> names_of(std::span<const Variant<E>> variants) {
    std::vector<std::string_view> names;
    names.reserve(variants.size());
    for (const auto& var : variants) names.push_back(var.name);
    return names;
}
}  // namespace detail

// Names are compared exactly; a wrong one is "unknown variant `x`, expected one of ...".
template <class E>
ReadResult<E> read_unit_variant(JsonRef v, std::span<const Variant<E>> variants) {
    const auto names = detail::names_of(variants);
    auto r = detail::read_unit_variant_index(v, names);
    if (!r) return std::move(r).error();
    return variants[*r].value;
}

// The tag of an internally tagged record: the member `tag` of an object (anywhere in it, once),
// or the first element of the array form. The caller then reads the variant's fields with a
// Record marked tagged(tag). `expected` names the whole enum ("internally tagged enum RuleAction").
template <class E>
ReadResult<E> read_tag(JsonRef v, std::string_view tag, std::string_view expected,
                       std::span<const Variant<E>> variants) {
    const auto names = detail::names_of(variants);
    auto r = detail::read_tag_index(v, tag, expected, names);
    if (!r) return std::move(r).error();
    return variants[*r].value;
}

// One record, read by field name (or, in the array form, by position in declaration order).
class Record {
public:
    // `expected` as refusals name the record: "struct Endpoint", "struct variant RuleAction::MoveTo".
    explicit Record(std::string expected) : expected_(std::move(expected)) {}

    // Absent: "missing field `name`" (in the array form: "invalid length").
    template <class T>
    Record& required(std::string_view name, T& out) {
        return add(name, Mode::required, assign_with<T>(out, &Reader<T>::read));
    }
    template <class T, class F>
    Record& required(std::string_view name, T& out, F reader) {
        return add(name, Mode::required, assign_with<T>(out, std::move(reader)));
    }
    // Absent or null: none. In the array form the value must be there (null allowed).
    template <class T>
    Record& optional(std::string_view name, std::optional<T>& out) {
        return add(name, Mode::optional, assign_with<std::optional<T>>(out, &Reader<std::optional<T>>::read));
    }
    template <class T, class F>
    Record& optional(std::string_view name, std::optional<T>& out, F reader) {
        return add(name, Mode::optional, assign_optional<T>(out, std::move(reader)));
    }
    // Absent (also at the end of the array form): `out` keeps the value it has.
    template <class T>
    Record& defaulted(std::string_view name, T& out) {
        return add(name, Mode::defaulted, assign_with<T>(out, &Reader<T>::read));
    }
    template <class T, class F>
    Record& defaulted(std::string_view name, T& out, F reader) {
        return add(name, Mode::defaulted, assign_with<T>(out, std::move(reader)));
    }
    // Absent and null told apart: absent leaves `out` empty, null gives an engaged empty value,
    // anything else the value read (a patch: absent keeps, null clears, a value replaces).
    template <class T>
    Record& nullable(std::string_view name, std::optional<std::optional<T>>& out) {
        return add(name, Mode::defaulted, [&out](JsonRef v) -> ReadStatus {
            if (v.is_null()) {
                out.emplace();
                return {};
            }
            auto r = Reader<T>::read(v);
            if (!r) return std::move(r).error();
            out.emplace(std::move(*r));
            return {};
        });
    }
    // The variant fields of an internally tagged record: the tag member is passed over, and the
    // array form starts after the tag.
    Record& tagged(std::string_view tag) {
        tag_ = tag;
        return *this;
    }
    // Records are also read from arrays unless this is turned off.
    Record& array_form(bool allowed) {
        array_form_ = allowed;
        return *this;
    }

    ReadStatus read(JsonRef v) const;

private:
    enum class Mode { required, optional, defaulted };
    using Assign = std::function<ReadStatus(JsonRef)>;
    struct Field {
        std::string_view name;
        Mode mode;
        Assign assign;
    };

    template <class T, class F>
    static Assign assign_with(T& out, F reader) {
        return [&out, reader = std::move(reader)](JsonRef v) -> ReadStatus {
            auto r = reader(v);
            if (!r) return std::move(r).error();
            out = std::move(*r);
            return {};
        };
    }
    template <class T, class F>
    static Assign assign_optional(std::optional<T>& out, F reader) {
        return [&out, reader = std::move(reader)](JsonRef v) -> ReadStatus {
            if (v.is_null()) {
                out.reset();
                return {};
            }
            auto r = reader(v);
            if (!r) return std::move(r).error();
            out = std::move(*r);
            return {};
        };
    }
    Record& add(std::string_view name, Mode mode, Assign assign) {
        fields_.push_back(Field{name, mode, std::move(assign)});
        return *this;
    }
    ReadStatus read_object(JsonRef v) const;
    ReadStatus read_array(JsonRef v) const;

    std::string expected_;
    std::vector<Field> fields_;
    std::optional<std::string_view> tag_;
    bool array_form_ = true;
};

// Command arguments: the application shell's texts around the reader's refusals.
// "command {} missing required key {}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `{}` for command `{}`: {}"
std::string invalid_args_text(std::string_view key, std::string_view command, const JsonError& reason);

// A required argument: absent (or arguments that are no object) is a missing key.
template <class T>
ReadResult<T> read_arg(const Json& args, std::string_view command, std::string_view key) {
    const Json* v = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) v = &*it;
    }
    if (!v) return JsonError{missing_key_text(command, key)};
    auto r = Reader<T>::read(*v);
    if (!r) return JsonError{invalid_args_text(key, command, r.error())};
    return std::move(*r);
}
// An optional argument: absent, null, or arguments that are no object give none.
template <class T>
ReadResult<std::optional<T>> read_optional_arg(const Json& args, std::string_view command, std::string_view key) {
    if (!args.is_object()) return std::optional<T>{};
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<T>{};
    auto r = Reader<T>::read(*it);
    if (!r) return JsonError{invalid_args_text(key, command, r.error())};
    return std::optional<T>(std::move(*r));
}

// Writing: invalid UTF-8 in a string becomes U+FFFD instead of failing. indent < 0: compact;
// otherwise pretty with that many spaces per level. Non-ASCII text is written as it is.
std::string dump(const Json& v, int indent = -1);
std::string dump(const OrderedJson& v, int indent = -1);

}  // namespace kavrin_core::json
