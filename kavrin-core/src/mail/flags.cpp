/*
 * Reads a list of flag texts in one pass, setting a bool for each known name and collecting the
 * keywords.
 */
#include "mail/flags.hpp"

#include "base/text.hpp"

namespace kavrin_core::mail {

Flags flags_from_list(const std::vector<std::string>& flags) {
    Flags out;
    for (const auto& f : flags) {
        std::string lower = text::ascii_lowercase(f);
        if (lower == "\\seen") out.seen = true;
        else if (lower == "\\flagged") out.flagged = true;
        else if (lower == "\\answered") out.answered = true;
        else if (lower == "\\draft") out.draft = true;
        else if (lower == "$forwarded" || lower == "forwarded") out.forwarded = true;
        else if (lower == "$mdnsent") out.mdn_sent = true;
        // Backslash flags are not kept as keywords, known or not. "$Forwarded" sets its bool and
        // is kept as well.
        if (!f.empty() && f.front() == '\\') continue;
        bool seen_before = false;
        // The first spelling wins: "Work" followed by "work" leaves only "Work".
        for (const auto& k : out.keywords) {
            if (text::iequals_ascii(k, f)) { seen_before = true; break; }
        }
        if (!seen_before) out.keywords.push_back(f);
    }
    return out;
}

Flags flags_from_list(const std::optional<std::vector<std::string>>& flags) {
    return flags ? flags_from_list(*flags) : Flags{};
}

}  // namespace kavrin_core::mail
