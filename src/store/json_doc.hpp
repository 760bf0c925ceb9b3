#pragma once
// Reads a store file as one JSON document with the rules the readers need and nlohmann alone
// does not give: no byte-order mark, at most 127 levels, and a note of every object that repeated
// a member name (records refuse those; opaque values keep the last one).

#include <optional>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace pelora_lib::store {

class StoreDocument {
public:
    nlohmann::json value;

    // True when this object (a value inside `value`) held a member name twice.
    bool repeats_a_member(const nlohmann::json& object) const;

private:
    friend std::optional<StoreDocument> parse_store_document(std::string_view bytes);
    std::unordered_set<const nlohmann::json::object_t*> repeated_;
};

inline constexpr int store_max_depth = 127;

// None when the bytes are not one well-formed JSON document under those rules.
std::optional<StoreDocument> parse_store_document(std::string_view bytes);

}  // namespace pelora_lib::store
