/*
 * Maps account ids to size answers; every method holds the one mutex for its whole body.
 */
#include "state/smtp_size_cache.hpp"

namespace pelora_lib {

std::optional<SmtpSizeCache::Size> SmtpSizeCache::lookup(std::string_view account_id) const {
    std::lock_guard lock(lock_);
    auto it = sizes_.find(account_id);
    if (it == sizes_.end()) return std::nullopt;
    // Wrapped once more: a cached "no size" comes back as a set outer optional around an empty
    // inner one.
    return it->second;
}

void SmtpSizeCache::insert(std::string_view account_id, Size size) {
    std::lock_guard lock(lock_);
    sizes_.insert_or_assign(std::string(account_id), size);
}

void SmtpSizeCache::forget(std::string_view account_id) {
    std::lock_guard lock(lock_);
    if (auto it = sizes_.find(account_id); it != sizes_.end()) sizes_.erase(it);
}

}  // namespace pelora_lib
