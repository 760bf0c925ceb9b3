// One scheduled-send pass of an account. The slot is held per IMAP phase and never while SMTP runs,
// so the user's commands get between the drafts of a long pass.
#include "schedule/send_due_scheduled.hpp"

#include <limits>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "commands/folders/folder_records.hpp"
#include "commands/sending/outgoing_parts.hpp"
#include "compose/sending.hpp"
#include "compose/text.hpp"
#include "imap/client/messages.hpp"
#include "imap/client/uids.hpp"
#include "imap/conn/connection.hpp"
#include "schedule/wake_retry.hpp"

namespace pelora_lib {

namespace {

namespace im = kavrin_core::imap;
namespace ks = kavrin_core::schedule;
namespace kc = kavrin_core;
using kc::Result;

using kc::schedule::kLogTarget;

// The empty case returns before the fetch, so no summaries are asked for with an empty UID set.
asio::awaitable<Result<std::vector<kc::MessageSummary>>> scheduled_drafts(im::ImapSession& s, const std::string& drafts) {
    KC_CO_TRY_VOID(co_await im::select_folder(s, drafts, true));
    KC_CO_TRY(std::vector<std::uint32_t> uids, co_await im::uid_search(s, ks::kScheduledSearch));
    uids = im::sort_uids_newest(std::move(uids), std::numeric_limits<std::uint32_t>::max());
    if (uids.empty()) co_return std::vector<kc::MessageSummary>{};
    co_return co_await im::fetch_summaries(s, drafts, std::move(uids));
}

// The draft as the message that goes out: its fields and attachments, no send time; the sender,
// Message-ID, Date and other headers are made anew when it is sent.
asio::awaitable<Result<kc::compose::OutgoingMessage>> read_draft(im::ImapSession& s, const std::string& drafts,
                                                                 std::uint32_t uid) {
    KC_CO_TRY(kc::MessageDetail d, co_await im::fetch_message_detail(s, drafts, uid));
    kc::compose::OutgoingMessage m;
    m.to = std::move(d.to);
    m.cc = std::move(d.cc);
    m.bcc = std::move(d.bcc);
    m.subject = std::move(d.subject);
    m.in_reply_to = std::move(d.in_reply_to);
    m.references = std::move(d.references);
    m.importance = d.importance;
    // Only the presence of a receipt address in the draft is carried over, not the address itself.
    m.request_read_receipt = d.read_receipt_to.has_value();
    m.text = d.text.value_or(std::string());
    m.html = d.html.value_or(std::string());
    // Attachments are fetched one by one and encoded as base64. If one part cannot be read, the
    // whole read fails, so the message does not go out with an attachment missing.
    for (const kc::Attachment& a : d.attachments) {
        KC_CO_TRY(kc::decode::PartContent part, co_await im::fetch_message_part(s, drafts, uid, a.id));
        m.attachments.push_back({a.filename, a.mime_type, kc::base64_encode(part.bytes), std::nullopt});
    }
    co_return m;
}

// Joins To, Cc and Bcc in that order and keeps duplicates. send_due_scheduled puts the list into
// the outcome, from which the loop remembers the recipients.
std::vector<kc::Address> recipients_of(const kc::compose::OutgoingMessage& m) {
    std::vector<kc::Address> out;
    out.reserve(m.to.size() + m.cc.size() + m.bcc.size());
    for (const auto* list : {&m.to, &m.cc, &m.bcc}) out.insert(out.end(), list->begin(), list->end());
    return out;
}

}  // namespace

asio::awaitable<kc::Status> scheduler_append(const SchedulerContext& ctx, std::string folder, std::string message,
                                             std::vector<im::MessageFlag> flags) {
    // The lambda refers to this coroutine's own parameters, which live in its frame until the
    // phase has been awaited. They are not moved from, so the operation still finds them whole if
    // it runs again after a reconnection.
    KC_CO_TRY_VOID(co_await scheduler_phase<void>(ctx, [&](im::ImapSession& s) -> asio::awaitable<kc::Status> {
        KC_CO_TRY(std::optional<std::uint32_t> uid, co_await im::append_to_folder(s, folder, flags, message));
        (void)uid;
        co_return kc::Status{};
    }));
    co_return kc::Status{};
}

asio::awaitable<kc::Status> scheduler_remove_draft(const SchedulerContext& ctx, std::string folder, std::uint32_t uid,
                                                   std::optional<std::string> trash) {
    co_return co_await scheduler_phase<void>(ctx, [&](im::ImapSession& s) {
        return im::delete_messages_uids(s, folder, {uid}, trash);
    });
}

// Records the failure first and returns early when the memory decides on a retry, with the draft
// on the server untouched. Otherwise it gives up: the message is stored as an ordinary draft
// without a send time, and the scheduled one is deleted after that. The result is RetryLater or a
// GaveUp that carries the outcome for the events.
asio::awaitable<ks::FailureVerdict> handle_send_failure(kc::CoreError error, ks::SchedulerMemory& memory,
                                                        const SchedulerContext& ctx, std::string drafts_folder,
                                                        const kc::MessageSummary& job,
                                                        std::optional<kc::compose::OutgoingMessage> outgoing,
                                                        std::int64_t now, bool store_not_ready) {
    const ks::ScheduleKey key = ks::schedule_key(job);
    // A credential store that is not ready counts as both transient and network, whatever the kind
    // of the error. The caller then ends the pass on a retry instead of trying further drafts.
    const bool transient = store_not_ready || ks::is_transient_failure(error);
    const bool network = store_not_ready || error.kind == kc::ErrorKind::Network;
    const ks::FailureStep step = ks::record_failure(memory, key, job.uid, error, transient, network, now);
    if (const auto* later = std::get_if<ks::RetryLater>(&step)) co_return *later;

    ks::give_up(memory, key);
    std::optional<std::string> ordinary;
    // A draft that was read is rebuilt from its fields. If the read itself failed, there is no
    // `outgoing`, so the raw message is fetched and only its send-time header is taken out.
    if (outgoing) {
        auto built = co_await build_draft_message(ctx.state, ctx.account, *outgoing);
        if (built.ok()) ordinary = std::move(built->first);
    } else {
        const std::uint32_t uid = job.uid;
        auto raw = co_await scheduler_phase<std::string>(ctx, [&](im::ImapSession& s) {
            return im::fetch_raw_message(s, drafts_folder, uid);
        });
        if (raw.ok()) {
            ordinary = kc::compose::strip_header(*raw, kc::compose::kSendAtHeader);
        } else {
            KC_LOG(Level::Warn, kLogTarget, "could not read the scheduled draft {} to turn it back into an ordinary one: {}",
                   job.uid, raw.error().display());
        }
    }
    bool saved = false;
    if (ordinary) {
        std::vector<im::MessageFlag> flags{im::MessageFlag::Seen, im::MessageFlag::Draft};
        // The append must come before the removal: if it fails, the scheduled draft is still
        // there, and if the removal fails, the user has two drafts rather than none.
        kc::Status stored = co_await scheduler_append(ctx, drafts_folder, std::move(*ordinary), std::move(flags));
        if (!stored.ok()) {
            KC_LOG(Level::Warn, kLogTarget, "could not turn the scheduled draft {} back into an ordinary one: {}",
                   job.uid, stored.error().display());
        } else {
            // Set before the removal and kept even if that fails, because the ordinary draft
            // exists by now and the folder has changed.
            saved = true;
            kc::Status removed = co_await scheduler_remove_draft(ctx, drafts_folder, job.uid);
            if (!removed.ok())
                KC_LOG(Level::Warn, kLogTarget,
                       "could not remove the scheduled draft {} after saving it as an ordinary one: {}", job.uid,
                       removed.error().display());
        }
    }
    ks::FailedOutcome failed;
    failed.kind = error.kind;
    failed.message = std::move(error.text);
    // The subject read from the full draft is preferred; the one from the search summary serves
    // when the draft could not be read.
    failed.subject = outgoing ? outgoing->subject : job.subject;
    failed.drafts_folder = std::move(drafts_folder);
    failed.saved_as_draft = saved;
    co_return ks::GaveUp{std::move(failed)};
}

// Finds the folders, lists the drafts that carry a send time, removes those already sent, then
// sends the due ones in turn. An error while finding or listing fails the whole pass. From then on
// a failure concerns a single draft: it ends as an outcome or a later retry, and the pass still
// returns a value.
asio::awaitable<Result<std::vector<ks::ScheduledOutcome>>> send_due_scheduled(ks::SchedulerMemory& memory,
                                                                            const SchedulerContext& ctx,
                                                                            std::int64_t now,
                                                                            const std::atomic<bool>& stop) {
    using Outcomes = std::vector<ks::ScheduledOutcome>;
    // The guard is held until the coroutine ends. A second pass over the same memory finds it
    // taken and returns an empty list, not an error, so an overlapping scheduler reports nothing.
    BusyGuard busy(memory.busy);
    if (!busy.held() || stop.load()) co_return Outcomes{};

    auto folders = co_await cached_folder_list(ctx.state, ctx.account, commands::folder_lister());
    if (!folders.ok()) co_return error_code_to_kind(std::move(folders).error());
    const auto drafts_path = commands::folder_with_role(*folders, im::FolderRole::Drafts);
    // Without a Drafts folder there is nothing to send. Sent and Trash may be missing; they stay
    // empty optionals that the later steps test or pass on.
    if (!drafts_path) co_return Outcomes{};
    const std::string drafts = *drafts_path;
    const std::optional<std::string> sent_folder = commands::folder_with_role(*folders, im::FolderRole::Sent);
    const std::optional<std::string> trash = commands::folder_with_role(*folders, im::FolderRole::Trash);

    KC_CO_TRY(std::vector<kc::MessageSummary> found,
              co_await scheduler_phase<std::vector<kc::MessageSummary>>(
                  ctx, [&drafts](im::ImapSession& s) { return scheduled_drafts(s, drafts); }));
    // The search can also hit messages whose summary has no send time; they must not reach the
    // selection as scheduled drafts.
    std::erase_if(found, [](const kc::MessageSummary& s) { return !s.send_at; });
    ks::DueDrafts picked = ks::select_due_scheduled(memory, found, now);
    found.clear();

    // These went out before, but their drafts are still in the folder. They are only removed, not
    // sent again; a failed removal is logged and does not hold up the due drafts.
    for (const kc::MessageSummary& done : picked.already_sent) {
        if (stop.load()) co_return Outcomes{};
        kc::Status removed = co_await scheduler_remove_draft(ctx, drafts, done.uid);
        if (!removed.ok())
            KC_LOG(Level::Warn, kLogTarget, "could not remove the sent scheduled draft {}: {}", done.uid,
                   removed.error().display());
    }

    Outcomes outcomes;
    for (const kc::MessageSummary& job : picked.due) {
        // Leaves the loop instead of returning an empty list, so that drafts already sent in this
        // pass are still reported.
        if (stop.load()) break;
        const ks::ScheduleKey key = ks::schedule_key(job);
        const std::uint32_t uid = job.uid;
        // The draft is read in full just before it is sent, in a phase of its own, so the slot is
        // free again while the password is read and SMTP runs.
        auto read = co_await scheduler_phase<kc::compose::OutgoingMessage>(
            ctx, [&drafts, uid](im::ImapSession& s) { return read_draft(s, drafts, uid); });

        std::optional<kc::CoreError> failure;
        std::optional<kc::compose::OutgoingMessage> outgoing;
        bool store_not_ready = false;
        if (!read.ok()) {
            if (read.error().kind == kc::ErrorKind::NotFound) continue;  // gone since the search
            failure = std::move(read).error();
        } else {
            outgoing = std::move(read).value();
            auto password = co_await read_password(ctx.state, ctx.account.email);
            if (!password.ok()) {
                // The code has to be looked at before the next line moves the error away.
                store_not_ready = password.error().code == "keychain";
                failure = error_code_to_kind(std::move(password).error());
            } else {
                // Sending consumes its message, while `outgoing` is still needed afterwards: for
                // the subject and recipients on success, or to build the ordinary draft on
                // failure.
                kc::compose::OutgoingMessage message = *outgoing;
                auto sent = co_await send_outgoing_message(ctx.state, ctx.account, std::move(*password), std::move(message));
                if (!sent.ok()) {
                    failure = std::move(sent).error();
                } else {
                    // Recorded as soon as the send has succeeded and ahead of the Sent copy and
                    // the removal. Both of those can fail and leave the draft in the folder, where
                    // a later pass would find it again.
                    memory.record_sent(key);
                    bool copied = false;
                    if (sent_folder) {
                        std::vector<im::MessageFlag> flags{im::MessageFlag::Seen};
                        // A failed copy is only logged. The message has already gone out, so the
                        // outcome stays a sent one and the failure handling below is skipped.
                        kc::Status stored = co_await scheduler_append(ctx, *sent_folder, std::move(*sent), std::move(flags));
                        copied = stored.ok();
                        if (!stored.ok())
                            KC_LOG(Level::Warn, kLogTarget, "could not save the scheduled message to Sent: {}",
                                   stored.error().display());
                    }
                    // Without its Sent copy the draft is the only record of what went out: to the
                    // trash (never scanned, so never sent again) rather than expunged.
                    std::optional<std::string> to_trash;
                    if (sent_folder && !copied) to_trash = trash;
                    kc::Status removed = co_await scheduler_remove_draft(ctx, drafts, uid, std::move(to_trash));
                    if (!removed.ok())
                        KC_LOG(Level::Warn, kLogTarget, "could not remove the sent scheduled draft {}: {}", uid,
                               removed.error().display());
                    ks::SentOutcome o;
                    o.subject = outgoing->subject;
                    o.recipients = recipients_of(*outgoing);
                    o.drafts_folder = drafts;
                    o.sent_folder = sent_folder;
                    outcomes.emplace_back(std::move(o));
                    continue;
                }
            }
        }
        // Reached only with `failure` set, since the other paths have continued. `outgoing` is
        // empty exactly when the draft could not be read, which tells handle_send_failure to fetch
        // the raw message.
        ks::FailureVerdict verdict = co_await handle_send_failure(std::move(*failure), memory, ctx, drafts, job,
                                                                  std::move(outgoing), now, store_not_ready);
        if (auto* gave_up = std::get_if<ks::GaveUp>(&verdict)) {
            outcomes.emplace_back(std::move(gave_up->outcome));
        } else if (std::get<ks::RetryLater>(verdict).network) {
            // A network failure would probably hit the next drafts too, so they wait for a later
            // pass. After another kind of retry, or after giving up, the loop goes on to the next
            // draft.
            break;
        }
    }
    co_return outcomes;
}

}  // namespace pelora_lib
