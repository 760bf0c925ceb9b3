#pragma once
// A message's ENVELOPE as the server describes it: header values as raw bytes, encoded words and
// angle brackets included; NIL is a field without a value, distinct from an empty one.
//
// Envelopes are kept by the hundred thousand, so one is a single block: its four texts, its six
// address lists one after another, and every byte they show. Fields are views into that block.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin_core::mail {

using Bytes = std::string;  // raw octets, no charset or transfer decoding

// The bytes of one envelope field, seen where its envelope holds them; NIL has no value. Reads and
// compares as a std::optional<std::string_view> does, in 16 bytes instead of 24.
class EnvelopeText {
public:
    constexpr EnvelopeText() noexcept = default;
    constexpr EnvelopeText(std::nullopt_t) noexcept {}
    constexpr EnvelopeText(std::string_view v) noexcept : p_(v.data() ? v.data() : ""), n_(v.size()) {}
    constexpr EnvelopeText(const char* s) noexcept : EnvelopeText(std::string_view(s)) {}

    constexpr bool has_value() const noexcept { return p_ != nullptr; }
    constexpr explicit operator bool() const noexcept { return p_ != nullptr; }
    constexpr std::string_view operator*() const noexcept { return {p_, n_}; }
    std::string_view value() const {
        if (!p_) throw std::bad_optional_access();
        return {p_, n_};
    }
    constexpr std::string_view value_or(std::string_view fallback) const noexcept {
        return p_ ? std::string_view(p_, n_) : fallback;
    }
    constexpr operator std::optional<std::string_view>() const noexcept {
        return p_ ? std::optional<std::string_view>(std::string_view(p_, n_)) : std::nullopt;
    }

    friend constexpr bool operator==(EnvelopeText a, EnvelopeText b) noexcept {
        return a.has_value() == b.has_value() && (!a.p_ || *a == *b);
    }
    friend constexpr bool operator==(EnvelopeText a, std::nullopt_t) noexcept { return !a.p_; }
    friend constexpr bool operator==(EnvelopeText a, std::string_view b) noexcept { return a.p_ && *a == b; }
    friend constexpr bool operator==(EnvelopeText a, const char* b) noexcept { return a == std::string_view(b); }

private:
    friend class Envelope;
    const char* p_ = nullptr;
    std::size_t n_ = 0;
};

struct EnvelopeAddress {
    EnvelopeText name, adl, mailbox, host;  // adl: the source route, next to never sent
    bool operator==(const EnvelopeAddress&) const = default;
};

// An address list of the envelope; NIL is an empty optional.
using EnvelopeAddresses = std::optional<std::span<const EnvelopeAddress>>;

class Envelope {
public:
    enum class List : std::uint8_t { From, Sender, ReplyTo, To, Cc, Bcc };
    enum class Text : std::uint8_t { Date, Subject, InReplyTo, MessageId };
    class Builder;

    Envelope() noexcept = default;  // every field NIL
    Envelope(const Envelope& o);
    Envelope& operator=(const Envelope& o);
    Envelope(Envelope&&) noexcept = default;  // the block stays where it is, so the views stay good
    Envelope& operator=(Envelope&&) noexcept = default;

    EnvelopeText text(Text t) const noexcept { return b_ ? b_->texts[static_cast<std::size_t>(t)] : EnvelopeText(); }
    EnvelopeText date() const noexcept { return text(Text::Date); }
    EnvelopeText subject() const noexcept { return text(Text::Subject); }
    EnvelopeText in_reply_to() const noexcept { return text(Text::InReplyTo); }
    EnvelopeText message_id() const noexcept { return text(Text::MessageId); }

    EnvelopeAddresses list(List l) const noexcept;
    EnvelopeAddresses from() const noexcept { return list(List::From); }
    EnvelopeAddresses sender() const noexcept { return list(List::Sender); }
    EnvelopeAddresses reply_to() const noexcept { return list(List::ReplyTo); }
    EnvelopeAddresses to() const noexcept { return list(List::To); }
    EnvelopeAddresses cc() const noexcept { return list(List::Cc); }
    EnvelopeAddresses bcc() const noexcept { return list(List::Bcc); }

    friend bool operator==(const Envelope& a, const Envelope& b) noexcept;

private:
    // The header, then the addresses, then the bytes every field points into.
    struct Block {
        std::array<EnvelopeText, 4> texts;
        std::array<std::uint32_t, 6> ends;  // where each list ends among the addresses
        std::uint32_t size;                 // of the whole block
        std::uint8_t sent;                  // bit i: list i was sent, not NIL
        EnvelopeAddress* addresses() noexcept { return reinterpret_cast<EnvelopeAddress*>(this + 1); }
        const EnvelopeAddress* addresses() const noexcept {
            return reinterpret_cast<const EnvelopeAddress*>(this + 1);
        }
    };
    struct Free {
        void operator()(Block* b) const noexcept { ::operator delete(b); }
    };
    static std::unique_ptr<Block, Free> allocate(std::size_t size);
    std::unique_ptr<Block, Free> b_;
};

// Builds envelopes one after another; reused, it keeps its room. Fields are set in any order, the
// address lists in the order of List (a list not ended is NIL).
class Envelope::Builder {
public:
    static constexpr std::uint32_t nil = 0xFFFFFFFFu;
    // A value's place in bytes(); its length is nil for NIL.
    struct Span {
        std::uint32_t off = 0, len = nil;
    };

    void clear();
    // Values are appended to bytes() and then given to a field by their place.
    std::string& bytes() noexcept { return bytes_; }
    Span& text(Text t) noexcept { return texts_[static_cast<std::size_t>(t)]; }
    // The next address of the list being read: name, adl, mailbox, host.
    std::array<Span, 4>& add_address() { return addresses_.emplace_back(); }
    // Ends list l at the addresses added so far.
    void end_list(List l, bool was_sent);

    // The same from values (tests, tools).
    void set(Text t, std::optional<std::string_view> v) { text(t) = span_of(v); }
    void add_address(std::optional<std::string_view> name, std::optional<std::string_view> adl,
                     std::optional<std::string_view> mailbox, std::optional<std::string_view> host);

    // The envelope; the builder is cleared.
    Envelope finish();

private:
    Span span_of(std::optional<std::string_view> v);

    std::string bytes_;
    std::array<Span, 4> texts_{};
    std::vector<std::array<Span, 4>> addresses_;
    std::array<std::uint32_t, 6> ends_{};
    std::uint8_t sent_ = 0;
};

}  // namespace kavrin_core::mail
