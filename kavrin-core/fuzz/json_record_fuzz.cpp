// Strict parsing and record reading of arbitrary bytes: never a crash, and a document that parses
// reads the same through both sources.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

using namespace kavrin_core::json;

namespace {

enum class Kind3 { a, b, c };
constexpr Variant<Kind3> kKinds[] = {{"a", Kind3::a}, {"b", Kind3::b}, {"c", Kind3::c}};

struct Inner {
    std::string s;
    std::uint16_t port = 0;
    Kind3 kind = Kind3::a;
};

struct Outer {
    std::string id;
    std::optional<std::string> name;
    std::vector<Inner> inner;
    std::uint32_t count = 0;
    double ratio = 0;
    std::optional<Json> opaque;
};

ReadResult<Inner> read_inner(JsonRef v) {
    Inner i;
    KC_TRY_VOID(Record("struct Inner")
                    .required("s", i.s)
                    .required("port", i.port)
                    .required("kind", i.kind, [](JsonRef k) { return read_unit_variant<Kind3>(k, kKinds); })
                    .read(v));
    return i;
}

}  // namespace

template <>
struct kavrin_core::json::Reader<Inner> {
    static ReadResult<Inner> read(JsonRef v) { return read_inner(v); }
};

namespace {

ReadResult<Outer> read_outer(JsonRef v) {
    Outer o;
    KC_TRY_VOID(Record("struct Outer")
                    .required("id", o.id)
                    .optional("name", o.name)
                    .defaulted("inner", o.inner)
                    .defaulted("count", o.count)
                    .defaulted("ratio", o.ratio)
                    .defaulted("opaque", o.opaque)
                    .read(v));
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = parse_document(text);
    auto direct = parse_value(text);
    // Both parsers follow the same rules, with the same words.
    if (doc.ok() != direct.ok()) std::abort();
    if (!doc) {
        if (doc.error() != direct.error()) std::abort();
        return 0;
    }
    if (*direct != doc->root().to_json()) std::abort();
    const JsonRef root = doc->root();
    (void)root.unexpected();
    auto from_text = read_outer(root);
    (void)read_tag<Kind3>(root, "kind", "internally tagged enum K", kKinds);
    (void)read<std::unordered_map<std::string, Inner>>(root);

    const Json value = root.to_json();
    (void)dump(value, 2);
    // The same reading from the parsed value: it cannot refuse a repeat, so it accepts at least as much.
    auto from_value = read_outer(value);
    if (from_text && !from_value) std::abort();
    return 0;
}
