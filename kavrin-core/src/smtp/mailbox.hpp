#pragma once
// Mailbox addresses of the envelope (RFC 5321 4.1.2 with RFC 6531's UTF-8): local part "@" domain,
// split at the last "@". Domains are checked through UTS #46, so international names pass.
//
//   auto m = parse_mailbox("ann@example.org");   // m->text() == "ann@example.org"
//   parse_mailbox("ann").error().text == "Missing domain or user"

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kavrin_core::smtp {

struct MailboxError {
    std::string text;  // "Missing domain or user", "Invalid email user", "Invalid email domain"
    bool operator==(const MailboxError&) const = default;
};

class Mailbox {
public:
    const std::string& text() const noexcept { return text_; }
    // Whether the address needs SMTPUTF8.
    bool is_ascii() const noexcept;
    bool operator==(const Mailbox&) const = default;

private:
    friend BasicResult<Mailbox, MailboxError> parse_mailbox(std::string_view address);
    std::string text_;
};

BasicResult<Mailbox, MailboxError> parse_mailbox(std::string_view address);

// The reverse path and the forward paths of one message.
struct Envelope {
    Mailbox from;
    std::vector<Mailbox> to;
};
// Refuses an empty recipient list ("missing destination address").
BasicResult<Envelope, MailboxError> make_envelope(Mailbox from, std::vector<Mailbox> to);

}  // namespace kavrin_core::smtp
