/*
 * Holds composer texts in a map behind one mutex until they are taken or discarded. Taking moves
 * the text out and erases its entry under the same lock, so two callers cannot both receive it.
 */
#include "compose/compose_handoffs.hpp"

#include <utility>

namespace pelora_lib {

ComposeHandoffs::Park ComposeHandoffs::park(const std::string& id, std::string state) {
    // the state given up by a replaced entry is freed after the lock is let go
    std::string replaced;
    {
        std::lock_guard guard(lock_);
        auto it = parked_.find(id);
        if (it != parked_.end()) {
            replaced = std::exchange(it->second, std::move(state));
        } else {
            // Only a new id is counted against the limit: with 32 parked, a 33rd gets Busy and the
            // map stays unchanged.
            if (parked_.size() >= kMaxIds) return Park::Busy;
            parked_.emplace(id, std::move(state));
        }
    }
    return Park::Stored;
}

std::optional<std::string> ComposeHandoffs::take(std::string_view id) {
    std::lock_guard guard(lock_);
    auto it = parked_.find(id);
    if (it == parked_.end()) return std::nullopt;
    std::string state = std::move(it->second);
    parked_.erase(it);
    return state;
}

void ComposeHandoffs::discard(std::string_view id) {
    // Keeping the text in a local means it is freed after take has let go of the lock.
    std::optional<std::string> gone = take(id);
}

std::size_t ComposeHandoffs::size() const {
    std::lock_guard guard(lock_);
    return parked_.size();
}

}  // namespace pelora_lib
