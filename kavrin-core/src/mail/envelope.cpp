/*
 * Builds, copies and compares envelopes that live in one heap block: header, addresses, then text
 * bytes. The Builder gathers text in a growing string and notes places as offsets, which stay
 * right when the string moves. Its finish() sizes the block, copies the bytes and turns the
 * offsets into pointers. Since those pointers lead into the block itself, a copy has to shift
 * them, while a move leaves them alone.
 */
#include "mail/envelope.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace kavrin_core::mail {

// Raw memory, released by Free without running destructors; that works because the block holds
// only trivially destructible types.
std::unique_ptr<Envelope::Block, Envelope::Free> Envelope::allocate(std::size_t size) {
    return std::unique_ptr<Block, Free>(static_cast<Block*>(::operator new(size)));
}

Envelope::Envelope(const Envelope& o) {
    if (!o.b_) return;
    b_ = allocate(o.b_->size);
    std::memcpy(static_cast<void*>(b_.get()), o.b_.get(), o.b_->size);
    // The copied views still point into the other block: moved by the distance between the two.
    const char* from = reinterpret_cast<const char*>(o.b_.get());
    const char* to = reinterpret_cast<const char*>(b_.get());
    const auto rebase = [&](EnvelopeText& t) {
        // The end is included because an empty field may point just past the last byte. NIL stays
        // null.
        if (t.p_ && t.p_ >= from && t.p_ <= from + o.b_->size) t.p_ = to + (t.p_ - from);
    };
    for (EnvelopeText& t : b_->texts) rebase(t);
    EnvelopeAddress* a = b_->addresses();
    for (std::uint32_t i = 0; i < b_->ends[5]; ++i) {
        rebase(a[i].name);
        rebase(a[i].adl);
        rebase(a[i].mailbox);
        rebase(a[i].host);
    }
}

Envelope& Envelope::operator=(const Envelope& o) {
    // The copy is made first and then moved in, so a failed allocation leaves this envelope
    // unchanged.
    if (this != &o) *this = Envelope(o);
    return *this;
}

EnvelopeAddresses Envelope::list(List l) const noexcept {
    const auto i = static_cast<std::size_t>(l);
    // The bit tells NIL from a list sent empty; both have equal begin and end.
    if (!b_ || !(b_->sent & (1u << i))) return std::nullopt;
    const std::uint32_t begin = i == 0 ? 0 : b_->ends[i - 1];
    return std::span<const EnvelopeAddress>(b_->addresses() + begin, b_->ends[i] - begin);
}

bool operator==(const Envelope& a, const Envelope& b) noexcept {
    // Goes field by field, as equal envelopes may store their bytes in a different order and their
    // pointers differ anyway.
    for (std::size_t t = 0; t < 4; ++t)
        if (a.text(static_cast<Envelope::Text>(t)) != b.text(static_cast<Envelope::Text>(t))) return false;
    for (std::size_t l = 0; l < 6; ++l) {
        const EnvelopeAddresses x = a.list(static_cast<Envelope::List>(l));
        const EnvelopeAddresses y = b.list(static_cast<Envelope::List>(l));
        if (x.has_value() != y.has_value()) return false;
        if (x && !std::equal(x->begin(), x->end(), y->begin(), y->end())) return false;
    }
    return true;
}

void Envelope::Builder::clear() {
    // The room of an outsized envelope is given back instead of being kept by the thread.
    if (bytes_.capacity() > 65536) std::string().swap(bytes_);
    if (addresses_.capacity() > 1024) std::vector<std::array<Span, 4>>().swap(addresses_);
    bytes_.clear();
    texts_.fill(Span{});
    addresses_.clear();
    ends_.fill(0);
    sent_ = 0;
}

void Envelope::Builder::end_list(List l, bool was_sent) {
    const auto i = static_cast<std::size_t>(l);
    // Later ends move along, so a list that is skipped stays empty. Ending From at 1 address and
    // then To at 3 gives 1, 1, 1, 3, 3, 3. Ending an earlier list afterwards would overwrite the
    // ends of the later ones.
    for (std::size_t j = i; j < ends_.size(); ++j) ends_[j] = static_cast<std::uint32_t>(addresses_.size());
    if (was_sent) sent_ = static_cast<std::uint8_t>(sent_ | (1u << i));
    else sent_ = static_cast<std::uint8_t>(sent_ & ~(1u << i));
}

Envelope::Builder::Span Envelope::Builder::span_of(std::optional<std::string_view> v) {
    if (!v) return {};
    const Span s{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(v->size())};
    bytes_ += *v;
    return s;
}

void Envelope::Builder::add_address(std::optional<std::string_view> name, std::optional<std::string_view> adl,
                                    std::optional<std::string_view> mailbox, std::optional<std::string_view> host) {
    const std::array<Span, 4> a{span_of(name), span_of(adl), span_of(mailbox), span_of(host)};
    add_address() = a;
}

Envelope Envelope::Builder::finish() {
    // Addresses past the last ended list belong to no list.
    const std::size_t count = ends_[5];
    const std::size_t head = sizeof(Block) + count * sizeof(EnvelopeAddress);
    const std::size_t size = head + bytes_.size();
    Envelope e;
    e.b_ = allocate(size);
    Block* b = ::new (static_cast<void*>(e.b_.get())) Block{};
    char* base = reinterpret_cast<char*>(b) + head;
    if (!bytes_.empty()) std::memcpy(base, bytes_.data(), bytes_.size());
    const auto view = [&](Span s) {
        EnvelopeText t;
        // An empty value has length 0 and gets a non-null pointer, which keeps it distinct from
        // NIL.
        if (s.len != nil) {
            t.p_ = base + s.off;
            t.n_ = s.len;
        }
        return t;
    };
    for (std::size_t t = 0; t < 4; ++t) b->texts[t] = view(texts_[t]);
    b->ends = ends_;
    b->size = static_cast<std::uint32_t>(size);
    b->sent = sent_;
    for (std::size_t i = 0; i < count; ++i)
        ::new (static_cast<void*>(b->addresses() + i)) EnvelopeAddress{
            view(addresses_[i][0]), view(addresses_[i][1]), view(addresses_[i][2]), view(addresses_[i][3])};
    clear();
    return e;
}

}  // namespace kavrin_core::mail
