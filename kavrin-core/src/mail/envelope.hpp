#pragma once
// A message's ENVELOPE as the server describes it: header values as raw bytes, encoded words and
// angle brackets included; NIL is an empty optional.

#include <optional>
#include <string>
#include <vector>

#include "mail/boxed.hpp"

namespace kavrin_core::mail {

using Bytes = std::string;  // raw octets, no charset or transfer decoding

struct EnvelopeAddress {
    std::optional<Bytes> name;
    Boxed<Bytes> adl;  // the source route: next to never sent
    std::optional<Bytes> mailbox, host;
    bool operator==(const EnvelopeAddress&) const = default;
};

struct Envelope {
    std::optional<Bytes> date, subject;
    std::optional<std::vector<EnvelopeAddress>> from, sender, reply_to, to, cc, bcc;
    std::optional<Bytes> in_reply_to, message_id;
    bool operator==(const Envelope&) const = default;
};

}  // namespace kavrin_core::mail
