/*
 * Turns received bytes into responses in layers: lex cuts one item from the buffer, take gathers
 * items into lines and spots the final one, and finish splits that line into code and text. next
 * drives them until a response is complete or the buffer runs out. Everything half read stays in
 * members, so an item may be split between reads at any byte. SieveInput owns the bytes, and each
 * commit must follow its own prepare.
 */
#include "sieve/client/reader.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace kavrin_core::sieve {

namespace {

CoreError protocol(const char* text) { return CoreError::protocol(text); }

// "{" is not listed, so inside a word it is an ordinary byte; it opens a literal only between
// items.
bool ends_atom(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '(' || c == ')';
}

// Valid text is moved out, not copied, so the caller must treat its buffer as spent; lex clears it
// right afterwards.
std::string decoded(std::string& bytes) {
    if (text::is_valid_utf8(bytes)) return std::move(bytes);
    return text::lossy_utf8(bytes);
}

}  // namespace

// buf_ holds consumed bytes up to pos_, then unread bytes, then room_ writable bytes. Room never
// committed is cut off first. With 10 bytes and pos_ 6, the 4 unread bytes move to the front and
// the room starts at offset 4. Views from unconsumed() and earlier spans become invalid.
std::span<char> SieveInput::prepare(std::size_t n) {
    buf_.resize(buf_.size() - room_);
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    const std::size_t old = buf_.size();
    buf_.resize(old + n);
    room_ = n;
    return {buf_.data() + old, n};
}

Status SieveInput::commit(std::size_t n) {
    n = std::min(n, room_);
    const std::size_t old = buf_.size() - room_;
    room_ = 0;
    response_bytes_ += n;
    total_bytes_ += n;
    // The counters keep the dropped bytes, so later commits fail too until begin_response restarts
    // the count.
    if (response_bytes_ > kMaxSieveResponse) {
        buf_.resize(old);
        return protocol("the server sent an oversized response");
    }
    buf_.resize(old + n);
    return {};
}

Status SieveInput::append(std::string_view bytes) {
    auto room = prepare(bytes.size());
    std::copy(bytes.begin(), bytes.end(), room.begin());
    return commit(bytes.size());
}

// Returns true with item_ set, or false once all bytes are used. lex_ says where to resume, and i
// counts the bytes used in this call, which are consumed on either return but not on an error.
Result<bool> SieveResponseReader::lex(SieveInput& in) {
    const std::string_view b = in.unconsumed();
    std::size_t i = 0;
    // The last line ended with a CR at the end of the buffer. An LF now belongs to that line end;
    // any other byte is lexed as usual.
    if (pending_lf_ && !b.empty()) {
        pending_lf_ = false;
        if (b[0] == '\n') ++i;
    }
    const auto emit = [&](SieveItem::Kind kind) {
        in.consume(i);
        item_ = SieveItem{kind, {}};
        // Decoded only when the item is complete, so a UTF-8 sequence split between two reads is
        // not taken for invalid.
        if (kind == SieveItem::Kind::String || kind == SieveItem::Kind::Atom) item_->text = decoded(text_);
        text_.clear();
        lex_ = Lex::Between;
        return true;
    };
    while (i < b.size()) {
        const char c = b[i];
        switch (lex_) {
            case Lex::Between:
                ++i;
                switch (c) {
                    case ' ': case '\t': continue;
                    case '\n': return emit(SieveItem::Kind::EndOfLine);
                    case '\r':
                        // CR LF or a lone CR: one line end. An LF not yet received is dropped when it comes.
                        if (i < b.size()) {
                            if (b[i] == '\n') ++i;
                        } else {
                            pending_lf_ = true;
                        }
                        return emit(SieveItem::Kind::EndOfLine);
                    case '(': return emit(SieveItem::Kind::Open);
                    case ')': return emit(SieveItem::Kind::Close);
                    case '"': lex_ = Lex::Quoted; continue;
                    case '{':
                        lex_ = Lex::LiteralCount;
                        literal_len_ = 0;
                        literal_digits_ = literal_overflow_ = false;
                        continue;
                    default:
                        // Steps back so that the Atom state sees this byte too. All bytes that end
                        // an atom were handled above, so an atom is never empty.
                        --i;
                        lex_ = Lex::Atom;
                        continue;
                }
                break;
            case Lex::Quoted: {
                std::size_t end = i;
                while (end < b.size() && b[end] != '"' && b[end] != '\\') ++end;
                text_.append(b.substr(i, end - i));
                if (text_.size() > kMaxSieveString) return protocol("the server sent an oversized string");
                i = end;
                if (i == b.size()) break;
                ++i;
                if (b[i - 1] == '"') return emit(SieveItem::Kind::String);
                lex_ = Lex::QuotedEscape;
                continue;
            }
            case Lex::QuotedEscape:
                // The byte after a backslash is taken as it is, so an escaped quote does not end
                // the string.
                text_ += c;
                ++i;
                if (text_.size() > kMaxSieveString) return protocol("the server sent an oversized string");
                lex_ = Lex::Quoted;
                continue;
            case Lex::LiteralCount:
                ++i;
                if (c >= '0' && c <= '9') {
                    literal_digits_ = true;
                    const auto d = static_cast<std::uint64_t>(c - '0');
                    // Tests whether another digit still fits in 64 bits. The flag stays set
                    // because a smaller digit could pass the test again after one was refused.
                    if (literal_len_ > (UINT64_MAX - d) / 10) literal_overflow_ = true;
                    else literal_len_ = literal_len_ * 10 + d;
                    continue;
                }
                if (c == '+') continue;
                if (c != '}' || !literal_digits_) return protocol("malformed literal from the server");
                // Checked before any of the body is stored, so the reserve below is bounded by
                // kMaxSieveLiteral.
                if (literal_overflow_ || literal_len_ > kMaxSieveLiteral)
                    return protocol("the server sent an oversized literal");
                lex_ = Lex::LiteralEol;
                continue;
            case Lex::LiteralEol:
            case Lex::LiteralLf:
                ++i;
                if (c == '\r' && lex_ == Lex::LiteralEol) {
                    lex_ = Lex::LiteralLf;
                    continue;
                }
                if (c != '\n') return protocol("malformed literal from the server");
                // An empty literal is complete here; the body state would wait for a byte that
                // need not come.
                if (literal_len_ == 0) return emit(SieveItem::Kind::String);
                text_.reserve(literal_len_);
                lex_ = Lex::LiteralBody;
                continue;
            case Lex::LiteralBody: {
                // Takes what is there, without looking at it: with 10 bytes due and 4 buffered, 4
                // are copied and 6 stay due. Quotes and line ends in a literal are therefore plain
                // data.
                const std::size_t n = std::min<std::uint64_t>(literal_len_, b.size() - i);
                text_.append(b.substr(i, n));
                i += n;
                literal_len_ -= n;
                if (literal_len_ == 0) return emit(SieveItem::Kind::String);
                continue;
            }
            case Lex::Atom: {
                std::size_t end = i;
                while (end < b.size() && !ends_atom(b[end])) ++end;
                text_.append(b.substr(i, end - i));
                if (text_.size() > kMaxSieveAtom) return protocol("the server sent an oversized word");
                i = end;
                // The byte that ends the atom is left for the next item. At the end of the buffer
                // the atom stays open, since "O" may yet become "OK".
                if (i < b.size()) return emit(SieveItem::Kind::Atom);
                continue;
            }
        }
    }
    in.consume(i);
    return false;
}

// The first item decides what a line is: an unquoted OK, NO or BYE makes it the final line, while
// a quoted "OK" or any other word starts a data line. The status word itself is not stored, so
// line_ then holds only the code and text.
Status SieveResponseReader::take(SieveItem item) {
    using K = SieveItem::Kind;
    if (at_line_start_) {
        if (item.kind == K::EndOfLine) return {};  // an empty line
        at_line_start_ = false;
        line_items_ = 0;
        line_.clear();
        if (item.kind == K::Atom) {
            final_line_ = true;
            if (text::iequals_ascii(item.text, "OK")) response_.status = SieveStatus::Ok;
            else if (text::iequals_ascii(item.text, "NO")) response_.status = SieveStatus::No;
            else if (text::iequals_ascii(item.text, "BYE")) response_.status = SieveStatus::Bye;
            else final_line_ = false;
            if (final_line_) return {};
        }
        final_line_ = false;
        line_.push_back(std::move(item));
        return {};
    }
    if (item.kind == K::EndOfLine) {
        at_line_start_ = true;
        if (final_line_) {
            done_ = true;
            return {};
        }
        // Tested before the line is added, so kMaxSieveDataLines lines are accepted and one more
        // fails.
        if (response_.lines.size() == kMaxSieveDataLines) return protocol("the server sent too many lines");
        response_.lines.push_back(std::move(line_));
        line_.clear();
        return {};
    }
    if (++line_items_ > kMaxSieveLineItems) return protocol("the server sent an oversized line");
    line_.push_back(std::move(item));
    return {};
}

// For NO (QUOTA/MAXSIZE) "too big" the code is QUOTA/MAXSIZE and the text "too big". Only the
// first word in the parentheses becomes the code, so (TAG "x") gives TAG.
SieveResponse SieveResponseReader::finish() {
    SieveResponse out = std::move(response_);
    std::span<const SieveItem> items = line_;
    if (!items.empty() && items.front().kind == SieveItem::Kind::Open) {
        std::size_t close = 1;
        while (close < items.size() && items[close].kind != SieveItem::Kind::Close) ++close;
        for (std::size_t k = 1; k < close; ++k) {
            if (items[k].kind == SieveItem::Kind::String || items[k].kind == SieveItem::Kind::Atom) {
                out.code = text::ascii_uppercase(items[k].text);
                break;
            }
        }
        // Without a closing parenthesis close equals the size; the min keeps the offset in range
        // and the text is empty.
        items = items.subspan(std::min(close + 1, items.size()));
    }
    out.text = sieve_items_text(items);
    return out;
}

Result<std::optional<SieveResponse>> SieveResponseReader::next(SieveInput& in) {
    if (!started_) {
        in.begin_response();
        started_ = true;
    }
    for (;;) {
        KC_TRY(const bool got, lex(in));
        if (!got) return std::optional<SieveResponse>();
        KC_TRY_VOID(take(std::move(*item_)));
        item_.reset();
        if (done_) {
            SieveResponse r = finish();
            // reset() would forget that the final line ended in a CR whose LF is still to come,
            // and that LF would then be lexed as an extra line end.
            const bool pending = pending_lf_;
            reset();
            pending_lf_ = pending;
            return std::optional<SieveResponse>(std::move(r));
        }
    }
}

std::string sieve_items_text(std::span<const SieveItem> items) {
    std::string out;
    for (const auto& item : items) {
        if (item.kind != SieveItem::Kind::String && item.kind != SieveItem::Kind::Atom) continue;
        out += item.text;
        out += ' ';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace kavrin_core::sieve
