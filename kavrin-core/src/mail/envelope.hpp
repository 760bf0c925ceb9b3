#pragma once
// A message's ENVELOPE as the server describes it: header values as raw bytes, encoded words and
// angle brackets included; NIL is an empty optional.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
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

// An address list of the envelope; NIL is an empty optional.
using EnvelopeAddresses = std::optional<std::span<const EnvelopeAddress>>;

struct Envelope {
    enum class List : std::uint8_t { From, Sender, ReplyTo, To, Cc, Bcc };

    std::optional<Bytes> date, subject;
    std::optional<Bytes> in_reply_to, message_id;
    // The six address lists one after another, in the order of List: one allocation for all of them
    // in records kept by the hundred thousand. Filled by append_list, list by list in that order.
    std::vector<EnvelopeAddress> addresses;
    std::array<std::uint32_t, 6> ends{};  // where each list ends in addresses
    std::uint8_t sent = 0;                // bit i: list i was sent, not NIL

    EnvelopeAddresses list(List l) const {
        const auto i = static_cast<std::size_t>(l);
        if (!(sent & (1u << i))) return std::nullopt;
        const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
        return std::span<const EnvelopeAddress>(addresses).subspan(begin, ends[i] - begin);
    }
    EnvelopeAddresses from() const { return list(List::From); }
    EnvelopeAddresses sender() const { return list(List::Sender); }
    EnvelopeAddresses reply_to() const { return list(List::ReplyTo); }
    EnvelopeAddresses to() const { return list(List::To); }
    EnvelopeAddresses cc() const { return list(List::Cc); }
    EnvelopeAddresses bcc() const { return list(List::Bcc); }

    // Ends list l at the addresses appended so far; the lists after it stay empty until set.
    void end_list(List l, bool was_sent) {
        const auto i = static_cast<std::size_t>(l);
        for (std::size_t j = i; j < ends.size(); ++j) ends[j] = static_cast<std::uint32_t>(addresses.size());
        if (was_sent) sent = static_cast<std::uint8_t>(sent | (1u << i));
        else sent = static_cast<std::uint8_t>(sent & ~(1u << i));
    }

    bool operator==(const Envelope&) const = default;
};

}  // namespace kavrin_core::mail
