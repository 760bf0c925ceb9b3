#include "store/json_doc.hpp"

#include <vector>

namespace pelora_lib::store {

using nlohmann::json;

bool StoreDocument::repeats_a_member(const json& object) const {
    const auto* obj = object.get_ptr<const json::object_t*>();
    return obj != nullptr && repeated_.count(obj) != 0;
}

namespace {

// Builds the DOM like nlohmann's own SAX DOM parser, but sees each key before it is stored.
// Pointers into object_t stay valid while values move, because objects live on the heap.
class Builder {
public:
    explicit Builder(json& root, std::unordered_set<const json::object_t*>& repeated)
        : root_(root), repeated_(repeated) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (stack_.size() >= store_max_depth) return false;
        json* at = place(json::object());
        stack_.push_back(at);
        return true;
    }
    bool key(json::string_t& k) {
        auto& obj = *stack_.back()->get_ptr<json::object_t*>();
        auto [it, inserted] = obj.try_emplace(k, nullptr);
        if (!inserted) {
            repeated_.insert(&obj);
            // The last one wins. The old value is kept until the end so that its address cannot be
            // reused by a later object and mistaken for one that repeated a member.
            graveyard_.push_back(std::move(it->second));
            it->second = nullptr;
        }
        slot_ = &it->second;
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (stack_.size() >= store_max_depth) return false;
        json* at = place(json::array());
        stack_.push_back(at);
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    template <class V>
    bool put(V&& v) {
        place(json(std::forward<V>(v)));
        return true;
    }
    json* place(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.get_ptr<json::array_t*>()->push_back(std::move(v));
            return &top.get_ptr<json::array_t*>()->back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    json& root_;
    std::unordered_set<const json::object_t*>& repeated_;
    std::vector<json*> stack_;
    std::vector<json> graveyard_;
    json* slot_ = nullptr;
};

}  // namespace

std::optional<StoreDocument> parse_store_document(std::string_view bytes) {
    // nlohmann skips a byte-order mark by itself; the store files must not carry one.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        return std::nullopt;
    StoreDocument doc;
    Builder builder(doc.value, doc.repeated_);
    // A pointer into an array element is only kept until the next push_back, which happens after
    // the element's own start/end pair: safe, since only the top of the stack is written through.
    const bool ok = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::json, true);
    if (!ok) return std::nullopt;
    return doc;
}

}  // namespace pelora_lib::store
