/*
 * Reads the flag change and search query records from JSON, and splits a flag change into flags to
 * set and flags to clear. A record is returned only when its read succeeded; otherwise the
 * reader's error goes back to the caller.
 */
#include "commands/messages/message_args.hpp"

namespace pelora_lib::commands {

FlagLists flag_lists(const FlagChange& c) {
    using F = kavrin_core::imap::MessageFlag;
    FlagLists out;
    // The row order decides the order within both lists. The rows point into the caller's record,
    // so the optionals are not copied.
    const std::pair<const std::optional<bool>*, F> fields[] = {
        {&c.seen, F::Seen}, {&c.flagged, F::Flagged}, {&c.answered, F::Answered},
        {&c.forwarded, F::Forwarded}, {&c.mdn_sent, F::MdnSent},
    };
    // The first dereference reaches the optional, the second its value. With seen true, flagged
    // false and the rest absent, set holds Seen and clear holds Flagged. Keywords are not handled
    // here.
    for (const auto& [value, flag] : fields)
        if (*value) (**value ? out.set : out.clear).push_back(flag);
    return out;
}

}  // namespace pelora_lib::commands

namespace kavrin_core::json {

ReadResult<pelora_lib::commands::FlagChange> Reader<pelora_lib::commands::FlagChange>::read(JsonRef v) {
    pelora_lib::commands::FlagChange c;
    KC_TRY_VOID(Record("struct FlagChange")
                    .optional("seen", c.seen)
                    .optional("flagged", c.flagged)
                    .optional("answered", c.answered)
                    .optional("forwarded", c.forwarded)
                    .optional("mdnSent", c.mdn_sent)
                    .defaulted("addKeywords", c.add_keywords)
                    .defaulted("removeKeywords", c.remove_keywords)
                    .read(v));
    return c;
}

ReadResult<kavrin_core::imap::SearchQuery> Reader<kavrin_core::imap::SearchQuery>::read(JsonRef v) {
    kavrin_core::imap::SearchQuery q;
    KC_TRY_VOID(Record("struct SearchQuery")
                    .defaulted("text", q.text)
                    .defaulted("from", q.from)
                    .defaulted("to", q.to)
                    .defaulted("subject", q.subject)
                    .defaulted("body", q.body)
                    .defaulted("since", q.since)
                    .defaulted("before", q.before)
                    .defaulted("unread", q.unread)
                    .defaulted("flagged", q.flagged)
                    .defaulted("hasAttachments", q.has_attachments)
                    .read(v));
    return q;
}

}  // namespace kavrin_core::json
