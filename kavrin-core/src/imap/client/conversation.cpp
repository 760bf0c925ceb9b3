// Related Message-IDs and the order of a conversation.
#include "imap/client/conversation.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/text.hpp"

namespace kavrin_core::imap {

// The order is a priority, because dedupe_message_ids stops at kMaxConversationIds. With id m,
// parent b and references r, a, b the list is m, b, r, b, a, r, which dedupes to m, b, r, a.
std::vector<std::string> related_message_ids(const MessageSummary& s) {
    std::vector<std::string> out;
    if (s.message_id) out.push_back(*s.message_id);
    if (s.in_reply_to) out.push_back(*s.in_reply_to);
    if (!s.references.empty()) out.push_back(s.references.front());
    for (auto it = s.references.rbegin(); it != s.references.rend(); ++it) out.push_back(*it);
    return out;
}

std::vector<std::string> dedupe_message_ids(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> taken;
    for (const std::string& raw : ids) {
        std::string_view v = text::trim(raw);
        while (!v.empty() && v.front() == '<') v.remove_prefix(1);
        while (!v.empty() && v.back() == '>') v.remove_suffix(1);
        v = text::trim(v);
        // Empty and overlong ids are skipped rather than cut, and do not count towards the limit.
        if (v.empty() || v.size() > kMaxMessageIdBytes) continue;
        // Only visible ASCII passes, so an id with an inner space, a control character or a byte
        // above 0x7E is dropped.
        if (!std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x21 && c <= 0x7E; })) continue;
        if (!taken.insert(std::string(v)).second) continue;
        out.emplace_back(v);
        if (out.size() >= kMaxConversationIds) break;
    }
    return out;
}

void order_conversation(std::vector<MessageSummary>& messages) {
    std::stable_sort(messages.begin(), messages.end(), [](const MessageSummary& a, const MessageSummary& b) {
        // UIDs are unique only within a folder, so the folder is compared before them.
        if (a.date != b.date) return a.date < b.date;
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.uid < b.uid;
    });
}

}  // namespace kavrin_core::imap
