#pragma once
// The flags of one message as the front end sees them, read from a server's flag texts.

#include <optional>
#include <string>
#include <vector>

namespace kavrin_core::mail {

struct Flags {
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool draft = false;
    bool forwarded = false;
    bool mdn_sent = false;
    std::vector<std::string> keywords;
    bool operator==(const Flags&) const = default;
};

Flags flags_from_list(const std::optional<std::vector<std::string>>& flags);
Flags flags_from_list(const std::vector<std::string>& flags);

}  // namespace kavrin_core::mail
