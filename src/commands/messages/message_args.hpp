#pragma once
// The record arguments of the message commands, read through the strict record reader with its
// refusal texts.

#include <optional>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "imap/client/flags.hpp"
#include "imap/search/search.hpp"

namespace pelora_lib::commands {

// seen .. mdnSent: true sets, false clears, none leaves. Keyword lists default to empty.
struct FlagChange {
    std::optional<bool> seen, flagged, answered, forwarded, mdn_sent;
    std::vector<std::string> add_keywords, remove_keywords;
};

// The set list and the clear list, each in the order \Seen, \Flagged, \Answered, $Forwarded, $MDNSent.
struct FlagLists {
    std::vector<kavrin_core::imap::MessageFlag> set, clear;
};
FlagLists flag_lists(const FlagChange& change);

}  // namespace pelora_lib::commands

namespace kavrin_core::json {

template <>
struct Reader<pelora_lib::commands::FlagChange> {
    static ReadResult<pelora_lib::commands::FlagChange> read(JsonRef v);
};
template <>
struct Reader<kavrin_core::imap::SearchQuery> {
    static ReadResult<kavrin_core::imap::SearchQuery> read(JsonRef v);
};

}  // namespace kavrin_core::json
