/*
 * Does the work around an outgoing message: fills in attachments that point at stored messages,
 * picks folders by role, records recipients as contacts and removes a draft. Each fetch or removal
 * runs in a with_mail_session call of its own. A failed fetch reaches the caller, whereas a failed
 * removal is dropped.
 */
#include "commands/sending/outgoing_parts.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/time.hpp"
#include "state/seen_senders.hpp"
#include "state/mail_session.hpp"
#include "imap/client/drafts.hpp"
#include "imap/client/messages.hpp"

namespace pelora_lib::commands {

namespace kc = kavrin_core;

asio::awaitable<CommandResult<kc::compose::OutgoingMessage>> resolve_imap_part_attachments(
    AppState& state, const AccountRecord& account, kc::compose::UiOutgoing message) {
    std::vector<std::optional<kc::compose::ImapPart>> parts;
    parts.reserve(message.attachments.size());
    // The part references are moved out first because without_imap_parts consumes the message.
    // Entry i must keep describing attachment i of out, so attachments without a part still take
    // an empty place.
    for (auto& a : message.attachments) parts.push_back(std::move(a.imap_part));
    kc::compose::OutgoingMessage out = kc::compose::without_imap_parts(std::move(message));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i]) continue;
        const kc::compose::ImapPart& part = *parts[i];
        auto fetched = co_await with_mail_session(state, account, [&part](im::ImapSession& s) {
            return im::fetch_message_part(s, part.folder, part.uid, part.part_id);
        });
        if (!fetched.ok()) co_return std::move(fetched).error();
        out.attachments[i].data_base64 = kc::base64_encode(fetched->bytes);
    }
    co_return out;
}

std::optional<std::string> folder_with_role(const FolderList& folders, kavrin_core::imap::FolderRole role) {
    for (const auto& f : folders)
        if (f.role && *f.role == role) return f.path;
    return std::nullopt;
}

std::string recipient_time_text(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t fraction = ns % 1'000'000'000;
    // Division truncates towards zero, so a time before 1970 leaves a negative fraction: -1.5 s
    // gives -1 and -500,000,000, corrected here to -2 and 500,000,000.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    std::string text = kc::format_rfc3339(seconds);
    text.pop_back();  // "Z"
    if (fraction != 0) {
        // For example, 120,000,000 ns gives ".120", 120,500,000 gives ".120500" and 1 gives
        // ".000000001".
        if (fraction % 1'000'000 == 0) text += fmt::format(".{:03}", fraction / 1'000'000);
        else if (fraction % 1'000 == 0) text += fmt::format(".{:06}", fraction / 1'000);
        else text += fmt::format(".{:09}", fraction);
    }
    return text + "+00:00";
}

asio::awaitable<void> remember_recipients(AppState& state, const kc::compose::OutgoingMessage& message,
                                          std::string time_text) {
    std::vector<SeenSender> seen;
    seen.reserve(message.to.size() + message.cc.size() + message.bcc.size());
    for (const auto* list : {&message.to, &message.cc, &message.bcc})
        for (const auto& a : *list) seen.push_back({a.email, a.name, time_text});
    co_await remember_seen(state, std::move(seen));
}

asio::awaitable<void> remove_named_draft(AppState& state, const AccountRecord& account,
                                         kc::compose::DraftRef draft, std::optional<std::string> trash) {
    // Capturing by reference works because draft and trash are by-value parameters, kept in this
    // coroutine's frame until the session work is done.
    auto removed = co_await with_mail_session(state, account, [&](im::ImapSession& s) {
        return im::remove_draft(s, draft.folder, draft.uid, trash);
    });
    (void)removed;
}

}  // namespace pelora_lib::commands
