// UID sets and the reading of SEARCH and ESEARCH answers (pure parts).
#include "imap/client/uids.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"

namespace kavrin_core::imap {

namespace {

// The pieces are views into s, so the text behind s must outlive the result. Non-ASCII whitespace
// separates too, and a run of whitespace yields no empty piece.
std::vector<std::string_view> split_ws(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0, start = 0;
    bool in_piece = false;
    while (pos < s.size()) {
        // next_scalar moves pos past the character, so its start is saved first; a piece has to
        // end before the whitespace, not behind it.
        const std::size_t here = pos;
        const char32_t c = text::next_scalar(s, pos);
        if (text::is_unicode_whitespace(c)) {
            if (in_piece) out.push_back(s.substr(start, here - start));
            in_piece = false;
        } else if (!in_piece) {
            in_piece = true;
            start = here;
        }
    }
    if (in_piece) out.push_back(s.substr(start));
    return out;
}

// Appends one range per readable element: "7:3,9" gives {3,7} and {9,9}. An element that does not
// parse, such as "*" or an empty one, is skipped without losing the others.
void read_sequence_set(std::string_view set, std::vector<UidRange>& out) {
    std::size_t pos = 0;
    // The last element sets pos to size() + 1, which ends the loop.
    while (pos <= set.size()) {
        std::size_t comma = set.find(',', pos);
        if (comma == std::string_view::npos) comma = set.size();
        const std::string_view element = set.substr(pos, comma - pos);
        pos = comma + 1;
        const std::size_t colon = element.find(':');
        const std::string_view lo = colon == std::string_view::npos ? element : element.substr(0, colon);
        const std::string_view hi = colon == std::string_view::npos ? element : element.substr(colon + 1);
        const auto a = read_uid_number(lo);
        const auto b = read_uid_number(hi);
        if (!a || !b) continue;
        const std::uint32_t first = std::min(*a, *b), last = std::max(*a, *b);
        // Compares the difference, not the count: 1:10000001 still passes, 1:10000002 is dropped.
        if (last - first > kMaxSearchRangeSpan) continue;
        out.push_back({first, last});
    }
}

}  // namespace

// Zero is accepted, so callers that need real UIDs filter it themselves, as uid_chunks and
// newest_uids_in do. A lone "+" gives nullopt.
std::optional<std::uint32_t> read_uid_number(std::string_view s) noexcept {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit: v is within 32 bits before the next step, so v * 10 + 9
        // cannot overflow 64 bits however long the input is.
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Sorting and removing duplicates come first because the run search compares neighbours:
// {0,5,3,4,4} becomes 3,4,5 and then "3:5".
UidChunks uid_chunks(std::vector<std::uint32_t> uids) {
    std::erase(uids, 0u);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    UidChunks out;
    std::string current;
    std::size_t i = 0;
    while (i < uids.size()) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        const std::string run = j == i ? fmt::format("{}", uids[i]) : fmt::format("{}:{}", uids[i], uids[j]);
        if (current.empty()) {
            // The strict comparison leaves room for the comma: 880 + 19 characters plus the comma
            // make exactly 900.
            current = run;
        } else if (current.size() + run.size() < kMaxUidSetLen) {
            current += ',';
            current += run;
        } else {
            out.push_back(std::move(current));
            current = run;
        }
        i = j + 1;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Must accept what parse_search_ranges reads, including the same two Raw prefixes; an answer
// dropped here never reaches that parser.
Keep keep_search(const ImapResponse& r) {
    if (const auto* md = std::get_if<MailboxData>(&r))
        return {std::holds_alternative<MailboxSearch>(md->datum) ? Keep::How::Each : Keep::How::Drop};
    const auto* raw = std::get_if<Raw>(&r);
    return {raw && (raw->bytes.starts_with("* SEARCH") || raw->bytes.starts_with("* ESEARCH")) ? Keep::How::Each
                                                                                            : Keep::How::Drop};
}

// Answers arrive either parsed, as MailboxSearch, or as Raw bytes, which are read by hand here.
// Ranges may overlap or repeat across responses; nothing is merged at this stage.
std::vector<UidRange> parse_search_ranges(const std::vector<ImapResponse>& responses) {
    std::vector<UidRange> out;
    for (const ImapResponse& r : responses) {
        if (const auto* md = std::get_if<MailboxData>(&r)) {
            if (const auto* s = std::get_if<MailboxSearch>(&md->datum))
                for (std::uint32_t n : s->numbers) out.push_back({n, n});
            continue;
        }
        const auto* raw = std::get_if<Raw>(&r);
        if (!raw) continue;
        const std::string_view b = raw->bytes;
        if (b.size() >= 8 && b.substr(0, 8) == "* SEARCH") {
            // rest owns the converted text that v and the pieces point into, so it has to stay a
            // named variable.
            std::string rest = text::lossy_utf8(b.substr(8));
            std::string_view v = rest;
            // Cuts off a trailing group such as "(MODSEQ 917)", whose number is not a UID.
            if (auto p = v.find('('); p != std::string_view::npos) v = v.substr(0, p);
            for (std::string_view piece : split_ws(v))
                if (auto n = read_uid_number(piece)) out.push_back({*n, *n});
        } else if (b.size() > 8 && b.substr(0, 9) == "* ESEARCH") {
            std::string rest = text::lossy_utf8(b.substr(9));
            std::string_view v = text::trim(rest);
            // Skips the leading group: (TAG "A1") UID ALL 2,10:11 leaves the tokens UID, ALL and
            // 2,10:11. Without a closing parenthesis nothing is read.
            if (!v.empty() && v.front() == '(') {
                const auto close = v.find(')');
                v = close == std::string_view::npos ? std::string_view{} : text::trim(v.substr(close + 1));
            }
            const auto tokens = split_ws(v);
            for (std::size_t i = 0; i < tokens.size(); ++i) {
                if (text::iequals_ascii(tokens[i], "ALL") && i + 1 < tokens.size()) {
                    read_sequence_set(tokens[i + 1], out);
                    // Steps over the set just read, so it is not examined as a keyword.
                    ++i;
                }
            }
        }
    }
    return out;
}

// Keeps response order and duplicates; sort_uids_newest is the one that orders and removes them.
std::vector<std::uint32_t> parse_search_uids(const std::vector<ImapResponse>& responses, std::size_t max_total) {
    std::vector<std::uint32_t> out;
    std::size_t budget = max_total;
    for (const UidRange& r : parse_search_ranges(responses)) {
        const std::size_t n = static_cast<std::size_t>(r.last - r.first) + 1;
        // A range that does not fit is skipped whole, but a later, smaller one may still fit. With
        // max_total 5, sizes 4, 3 and 1 keep the first and the last.
        if (n > budget) continue;
        budget -= n;
        // The counter is 64-bit because last may be 4294967295; a 32-bit one would wrap to 0 and
        // never pass it.
        for (std::uint64_t u = r.first; u <= r.last; ++u) out.push_back(static_cast<std::uint32_t>(u));
    }
    return out;
}

// Ranges 1:5 and 8:9 with below 9 and limit 3 give 8, 5, 4. The input may be unsorted and
// overlapping.
std::vector<std::uint32_t> newest_uids_in(const std::vector<UidRange>& ranges, std::uint32_t limit,
                                          std::optional<std::uint32_t> below) {
    // Clip, merge into disjoint ranges, then take from the top: no range is expanded beyond `limit`.
    std::vector<UidRange> clipped;
    clipped.reserve(ranges.size());
    for (UidRange r : ranges) {
        if (r.first == 0) {
            if (r.last == 0) continue;
            r.first = 1;
        }
        if (below) {
            // first is at least 1 here, so a below of 0 or 1 drops the range and *below - 1 cannot
            // underflow.
            if (r.first >= *below) continue;
            r.last = std::min(r.last, *below - 1);
        }
        clipped.push_back(r);
    }
    std::sort(clipped.begin(), clipped.end(), [](const UidRange& a, const UidRange& b) { return a.first < b.first; });
    std::vector<UidRange> merged;
    for (const UidRange& r : clipped) {
        // The + 1 also joins touching ranges, 1:5 and 6:8 into 1:8, and is done in 64 bits since
        // last may be the 32-bit maximum. Disjoint ranges mean no UID is emitted twice.
        if (!merged.empty() && static_cast<std::uint64_t>(r.first) <= static_cast<std::uint64_t>(merged.back().last) + 1)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    std::vector<std::uint32_t> out;
    // u starts one above last and is decremented inside the test, so the body sees last down to
    // first: 3:5 yields 5, 4, 3. The size check in both loops stops the work at limit.
    for (auto it = merged.rbegin(); it != merged.rend() && out.size() < limit; ++it)
        for (std::uint64_t u = static_cast<std::uint64_t>(it->last) + 1; u-- > it->first && out.size() < limit;)
            out.push_back(static_cast<std::uint32_t>(u));
    return out;
}

std::vector<std::uint32_t> sort_uids_newest(std::vector<std::uint32_t> uids, std::uint32_t limit) {
    std::sort(uids.begin(), uids.end(), std::greater<>());
    // Duplicates go before the cut, so they take no places: {5,9,5,2} with limit 2 gives 9, 5.
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.size() >= limit) uids.resize(limit);
    return uids;
}

}  // namespace kavrin_core::imap
