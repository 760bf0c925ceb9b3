#pragma once
// Unsent compose-window contents waiting for their window's page to take them, by compose id.
// The text is the page's own serialised composer: it is never parsed, logged or changed here and
// leaves byte for byte. One mutex, held for one lookup-and-store or one removal, never while the
// shell is awaited. std::mutex does not poison: a holder that fails leaves the map as it was.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pelora_lib {

class ComposeHandoffs {
public:
    static constexpr std::string_view state_key = "handoffs";
    static constexpr std::size_t kMaxIds = 32;
    static constexpr std::size_t kMaxStateBytes = 64u * 1024u * 1024u;

    enum class Park { Stored, Busy };

    ComposeHandoffs() = default;
    ComposeHandoffs(const ComposeHandoffs&) = delete;
    ComposeHandoffs& operator=(const ComposeHandoffs&) = delete;

    // Replaces the state of a parked id; a new id only while fewer than 32 are parked. The size
    // limit is the caller's check.
    Park park(const std::string& id, std::string state);
    // Removes and answers the parked state, if any.
    std::optional<std::string> take(std::string_view id);
    // Removes whatever is parked for the id.
    void discard(std::string_view id);
    std::size_t size() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string, std::less<>> parked_;
};

}  // namespace pelora_lib
