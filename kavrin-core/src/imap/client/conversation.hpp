#pragma once
// The thread logic of the conversation lookup (pure).
//
//   ids = dedupe_message_ids(related_message_ids(summary));   // own id, parent, root, other ancestors
//   order_conversation(messages);                             // by date text, folder, uid

#include <string>
#include <vector>

#include "decode/models.hpp"

namespace kavrin_core::imap {

inline constexpr std::size_t kMaxConversationIds = 20;
inline constexpr std::size_t kMaxMessageIdBytes = 500;

std::vector<std::string> related_message_ids(const MessageSummary& summary);
std::vector<std::string> dedupe_message_ids(const std::vector<std::string>& ids);
void order_conversation(std::vector<MessageSummary>& messages);

}  // namespace kavrin_core::imap
