// LIST answers, roles, names and the display order of folders.
#include "imap/folders/list.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text.hpp"
#include "utf7.hpp"

namespace kavrin_core::imap {

// The whole name must match: "inbox" does, "INBOX.Sent" does not.
bool is_inbox(std::string_view s) noexcept { return s.size() == 5 && text::iequals_ascii(s, "INBOX"); }

namespace {

// Goes through the text one Unicode character at a time, so wide and non-breaking blanks separate
// words too. Runs of whitespace give no empty words.
std::vector<std::string> split_ws_text(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0, start = 0;
    bool in = false;
    while (pos < s.size()) {
        // next_scalar moves pos past the character, so its start is kept: a word must end before
        // the blank, not after it. In "\Sent \Marked" the blank is at 5 and the first word is
        // bytes 0 to 4.
        const std::size_t here = pos;
        if (text::is_unicode_whitespace(text::next_scalar(s, pos))) {
            if (in) out.emplace_back(s.substr(start, here - start));
            in = false;
        } else if (!in) {
            in = true;
            start = here;
        }
    }
    // A word that reaches the end of the text has no blank after it to close it.
    if (in) out.emplace_back(s.substr(start));
    return out;
}

void skip_spaces(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

// Both the parsed and the raw form of a LIST answer pass through here, so they yield the same path
// and wire name.
FolderEntry entry_from_wire(std::string_view wire, std::vector<std::string> attributes,
                            std::optional<std::string> delimiter) {
    FolderEntry e;
    const std::string as_text = text::lossy_utf8(wire);
    DecodedFolderName d = utf7_decode_folder_name_exact(as_text);
    e.path = std::move(d.name);
    // The original bytes are kept only if the path alone cannot lead back to them: the name was
    // not valid UTF-8 and was altered, or its UTF-7 form does not decode exactly. Commands for
    // such a folder must use these bytes.
    if (!d.exact || as_text != wire) e.wire_name = std::string(wire);
    e.attributes = std::move(attributes);
    e.delimiter = std::move(delimiter);
    return e;
}

// Reads a listing line that arrived as raw bytes, in the LIST or the older XLIST form. Anything
// malformed gives nothing, and parse_list_line goes on with the next response.
std::optional<FolderEntry> read_raw_list(std::string_view b) {
    std::size_t pos;
    if (b.substr(0, 7) == "* LIST ")
        pos = 7;
    else if (b.substr(0, 8) == "* XLIST ")
        pos = 8;
    else
        return std::nullopt;
    if (pos >= b.size() || b[pos] != '(') return std::nullopt;
    // Attributes are plain atoms and cannot contain a bracket, so the first closing one ends the
    // list.
    const std::size_t close = b.find(')', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<std::string> attrs = split_ws_text(text::lossy_utf8(b.substr(pos + 1, close - pos - 1)));
    pos = close + 1;
    skip_spaces(b, pos);
    auto delim = read_nil_or_string(b, pos);
    if (!delim) return std::nullopt;
    std::optional<std::string> delimiter;
    // A NIL delimiter stays unset; list_folders_with_roles then falls back to that of the
    // namespace.
    if (*delim) delimiter = text::lossy_utf8(**delim);
    skip_spaces(b, pos);
    if (pos >= b.size()) return std::nullopt;
    std::string name;
    // In * LIST (\Marked) "/" Work the name is a bare atom and runs up to a blank or line end. A
    // quoted name may be empty, as in the answer to an empty LIST pattern, but an empty atom is
    // rejected.
    if (b[pos] == '"' || b[pos] == '{') {
        auto s = read_list_string(b, pos);
        if (!s) return std::nullopt;
        name = std::move(*s);
    } else {
        std::size_t end = pos;
        while (end < b.size() && b[end] != ' ' && b[end] != '\r' && b[end] != '\n') ++end;
        name = std::string(b.substr(pos, end - pos));
        if (name.empty()) return std::nullopt;
    }
    return entry_from_wire(name, std::move(attrs), std::move(delimiter));
}

}  // namespace

std::string_view folder_role_name(FolderRole role) noexcept {
    switch (role) {
        case FolderRole::Inbox: return "inbox";
        case FolderRole::Sent: return "sent";
        case FolderRole::Drafts: return "drafts";
        case FolderRole::Trash: return "trash";
        case FolderRole::Junk: return "junk";
        case FolderRole::Archive: return "archive";
        case FolderRole::Snoozed: return "snoozed";
    }
    return "";
}

// A lower rank sorts earlier among folders on the same level. Folders without a role get 10 and so
// come after all that have one, ordered by name.
int folder_role_rank(std::optional<FolderRole> role) noexcept {
    if (!role) return 10;
    switch (*role) {
        case FolderRole::Inbox: return 0;
        case FolderRole::Junk: return 1;
        case FolderRole::Drafts: return 2;
        case FolderRole::Sent: return 3;
        case FolderRole::Trash: return 4;
        case FolderRole::Archive: return 5;
        case FolderRole::Snoozed: return 6;
    }
    return 10;
}

// Values that are not set are written as null, so each key is present in every object. The wire
// name is not written, so it cannot be recovered from this JSON.
nlohmann::ordered_json to_json(const Folder& f) {
    nlohmann::ordered_json j;
    j["path"] = f.path;
    j["name"] = f.name;
    j["delimiter"] = f.delimiter ? nlohmann::ordered_json(*f.delimiter) : nullptr;
    j["parent"] = f.parent ? nlohmann::ordered_json(*f.parent) : nullptr;
    j["role"] = f.role ? nlohmann::ordered_json(std::string(folder_role_name(*f.role))) : nullptr;
    j["selectable"] = f.selectable;
    j["total"] = f.total;
    j["unread"] = f.unread;
    j["keywords"] = f.keywords;
    return j;
}

// Reads a quoted string or a literal at pos. On success pos stands just behind it; on failure it
// is unchanged, so a caller may try something else there.
std::optional<std::string> read_list_string(std::string_view t, std::size_t& pos) {
    if (pos >= t.size()) return std::nullopt;
    if (t[pos] == '"') {
        std::string out;
        std::size_t i = pos + 1;
        while (i < t.size()) {
            const char c = t[i];
            // A backslash makes the next character plain text, so an escaped quote does not end
            // the string. A backslash as the last byte, or a missing closing quote, gives nothing.
            if (c == '\\') {
                if (i + 1 >= t.size()) return std::nullopt;
                out += t[i + 1];
                i += 2;
            } else if (c == '"') {
                pos = i + 1;
                return out;
            } else {
                out += c;
                ++i;
            }
        }
        return std::nullopt;
    }
    if (t[pos] == '{') {
        const std::size_t close = t.find('}', pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view len = t.substr(pos + 1, close - pos - 1);
        while (!len.empty() && len.back() == '+') len.remove_suffix(1);
        // Plus signs around the length are dropped, so {5+} reads like {5}. If no digits remain,
        // the literal is rejected.
        if (!len.empty() && len.front() == '+') len.remove_prefix(1);
        if (len.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : len) {
            if (c < '0' || c > '9') return std::nullopt;
            // Tested before multiplying: up to this limit n * 10 + 9 still fits into 64 bits, so
            // the length cannot wrap round to a small number.
            if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        std::size_t i = close + 1;
        if (i < t.size() && t[i] == '\r') ++i;
        if (i < t.size() && t[i] == '\n') ++i;
        // i is never beyond the end, so the subtraction cannot wrap, whereas i + n could. For {5}
        // followed by CR, LF and Trash, close is 2, i is 5 and pos ends at 10.
        if (t.size() - i < n) return std::nullopt;
        pos = i + static_cast<std::size_t>(n);
        return std::string(t.substr(i, static_cast<std::size_t>(n)));
    }
    return std::nullopt;
}

// Three outcomes: no outer value for unreadable text, an empty inner value for NIL, and otherwise
// the string. A quoted "NIL" is an ordinary string, because the comparison then meets the quote
// first.
std::optional<std::optional<std::string>> read_nil_or_string(std::string_view t, std::size_t& pos) {
    // The clamp keeps the unsigned subtraction from wrapping if pos lies beyond the end, and
    // substr from throwing.
    if (t.size() - std::min(pos, t.size()) >= 3 && text::iequals_ascii(t.substr(pos, 3), "NIL")) {
        pos += 3;
        return std::optional<std::string>{};
    }
    auto s = read_list_string(t, pos);
    if (!s) return std::nullopt;
    return std::optional<std::string>{std::move(*s)};
}

// Turns parsed attributes back into their text, so that roles and selectability are judged by the
// same string comparisons for parsed and raw listings.
std::optional<std::string> name_attribute_text(const NameAttribute& a) {
    using K = NameAttribute::Kind;
    switch (a.kind) {
        case K::NoInferiors: return "\\Noinferiors";
        case K::NoSelect: return "\\Noselect";
        case K::Marked: return "\\Marked";
        case K::Unmarked: return "\\Unmarked";
        case K::All: return "\\All";
        case K::Archive: return "\\Archive";
        case K::Drafts: return "\\Drafts";
        case K::Flagged: return "\\Flagged";
        case K::Junk: return "\\Junk";
        case K::Sent: return "\\Sent";
        case K::Trash: return "\\Trash";
        case K::Extension: break;
    }
    // An extension carries its own text; an empty one is left out of the attribute list.
    if (a.text.empty()) return std::nullopt;
    return a.text;
}

// Keeps the order in which the server answered, which later decides between folders that claim the
// same role.
std::vector<FolderEntry> parse_list_line(const std::vector<ImapResponse>& responses) {
    std::vector<FolderEntry> out;
    for (const ImapResponse& r : responses) {
        if (const auto* md = std::get_if<MailboxData>(&r)) {
            if (const auto* l = std::get_if<MailboxList>(&md->datum)) {
                std::vector<std::string> attrs;
                for (const NameAttribute& a : l->attributes)
                    if (auto t = name_attribute_text(a)) attrs.push_back(std::move(*t));
                out.push_back(entry_from_wire(l->name, std::move(attrs), l->delimiter));
            }
        } else if (const auto* raw = std::get_if<Raw>(&r)) {
            if (auto e = read_raw_list(raw->bytes)) out.push_back(std::move(*e));
        }
    }
    return out;
}

// Must let through whatever parse_list_line can read: parsed list data and both raw forms. A form
// added there but not here would be dropped before it is parsed.
Keep keep_list_entries(const ImapResponse& r) {
    if (const auto* md = std::get_if<MailboxData>(&r))
        return {std::holds_alternative<MailboxList>(md->datum) ? Keep::How::Each : Keep::How::Drop};
    if (const auto* raw = std::get_if<Raw>(&r)) {
        const std::string_view b = raw->bytes;
        if (b.starts_with("* LIST ") || b.starts_with("* XLIST ")) return {Keep::How::Each};
    }
    return {Keep::How::Drop};
}

// The first attribute that names a role decides. Others, such as \All and \Flagged, give none, and
// such a folder can still get a role from its name.
std::optional<FolderRole> special_use_role(const std::vector<std::string>& attributes) {
    for (const std::string& a : attributes) {
        if (a.empty()) continue;
        const std::string l = text::ascii_lowercase(a);
        if (l == "\\sent") return FolderRole::Sent;
        if (l == "\\drafts") return FolderRole::Drafts;
        if (l == "\\trash") return FolderRole::Trash;
        if (l == "\\junk" || l == "\\spam") return FolderRole::Junk;
        if (l == "\\archive") return FolderRole::Archive;
    }
    return std::nullopt;
}

// With delimiter "." and prefix "INBOX.", the path "INBOX.Work.2024" skips 6 bytes, finds the last
// dot of "Work.2024" at 4, and gives the name "2024" and the parent "INBOX.Work". "INBOX.Work" has
// no dot after the prefix, so it is top level with the name "Work".
NameAndParent folder_name_and_parent(std::string_view path, const std::optional<std::string>& delimiter,
                                     std::string_view prefix) {
    // INBOX is kept whole, and without a delimiter there is no hierarchy to split.
    if (is_inbox(path) || !delimiter || delimiter->empty()) return {std::string(path), std::nullopt};
    std::size_t skip = 0;
    // The path must be longer than the prefix so that something remains to be a name.
    if (!prefix.empty() && path.size() > prefix.size() && text::istarts_with_ascii(path, prefix)) skip = prefix.size();
    const std::string_view rest = path.substr(skip);
    const std::size_t at = rest.rfind(*delimiter);
    if (at == std::string_view::npos) return {std::string(rest), std::nullopt};
    // The parent is cut from the full path, prefix included, so it can be looked up among the
    // other paths.
    return {std::string(rest.substr(at + delimiter->size())), std::string(path.substr(0, skip + at))};
}

namespace {

// The whole trimmed name must match, so "Sent 2023" gets no role. Keys in the table have to be
// lower case, because the candidate is lowered before the comparison.
std::optional<FolderRole> name_role(std::string_view candidate) {
    const std::string n = text::unicode_lowercase(text::trim(candidate));
    static const std::pair<const char*, FolderRole> table[] = {
        {"sent", FolderRole::Sent},          {"sent mail", FolderRole::Sent},
        {"sent items", FolderRole::Sent},    {"sent messages", FolderRole::Sent},
        {"draft", FolderRole::Drafts},       {"drafts", FolderRole::Drafts},
        {"trash", FolderRole::Trash},        {"bin", FolderRole::Trash},
        {"deleted items", FolderRole::Trash}, {"deleted messages", FolderRole::Trash},
        {"junk", FolderRole::Junk},          {"spam", FolderRole::Junk},
        {"bulk mail", FolderRole::Junk},     {"junk email", FolderRole::Junk},
        {"junk e-mail", FolderRole::Junk},   {"archive", FolderRole::Archive},
        {"archives", FolderRole::Archive},   {"snoozed", FolderRole::Snoozed},
    };
    for (const auto& [name, role] : table)
        if (n == name) return role;
    return std::nullopt;
}

// One level of a folder's path as a sort key: rank is compared first, text only between equal
// ranks.
struct Segment {
    int rank;
    std::string text;
};

}  // namespace

// Runs in a fixed order: build the folders, give out roles by attribute and then by name, add
// missing parents, and sort last, because the sort keys need the roles and the parents.
std::vector<Folder> list_folders_with_roles(const std::vector<FolderEntry>& entries, const PersonalNamespace& ns) {
    std::vector<Folder> folders;
    // Runs parallel to folders, one value for each kept entry, and is used before any parents are
    // added, so the indexes agree.
    std::vector<std::optional<FolderRole>> special;
    std::unordered_set<std::string> seen;
    for (const FolderEntry& e : entries) {
        // Of entries with the same path only the first is kept, with its attributes and wire name.
        if (!seen.insert(e.path).second) continue;
        Folder f;
        f.path = e.path;
        f.wire_name = e.wire_name;
        f.delimiter = e.delimiter ? e.delimiter : ns.delimiter;
        auto np = folder_name_and_parent(f.path, f.delimiter, ns.prefix);
        f.name = std::move(np.name);
        f.parent = std::move(np.parent);
        f.selectable = std::none_of(e.attributes.begin(), e.attributes.end(), [](const std::string& a) {
            return text::iequals_ascii(a, "\\Noselect") || text::iequals_ascii(a, "\\NonExistent");
        });
        special.push_back(special_use_role(e.attributes));
        // INBOX has its role before the others are given out, so a special-use attribute on it is
        // ignored.
        if (is_inbox(f.path)) f.role = FolderRole::Inbox;
        folders.push_back(std::move(f));
    }
    // A role goes to one folder only. The insert comes last in its condition, so a folder that
    // fails an earlier test does not use the role up.
    std::unordered_set<int> taken;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Folder& f = folders[i];
        if (special[i] && !f.role && f.selectable && taken.insert(static_cast<int>(*special[i])).second)
            f.role = special[i];
    }
    // A separate pass, so that attributes win whatever the order: if "Gesendet" carries \Sent, a
    // folder named "Sent" listed before it stays without a role.
    for (Folder& f : folders) {
        if (f.role || !f.selectable) continue;
        std::optional<std::string> candidate;
        if (!f.parent) {
            candidate = f.name;
        } else if (is_inbox(*f.parent) && f.delimiter) {
            const std::string head = "INBOX" + *f.delimiter;
            if (f.path.size() >= head.size() && text::istarts_with_ascii(f.path, head)) {
                std::string_view rest = std::string_view(f.path).substr(head.size());
                if (rest.find(*f.delimiter) == std::string_view::npos) candidate = std::string(rest);
            }
        }
        if (!candidate) continue;
        if (auto role = name_role(*candidate); role && taken.insert(static_cast<int>(*role)).second) f.role = role;
    }
    // Parents the server did not list.
    std::unordered_set<std::string> paths;
    for (const Folder& f : folders) paths.insert(f.path);
    // The size is read anew on each turn, so added parents are visited too: "a/b/c" alone brings
    // in "a/b" and then "a". Each parent is shorter than its child, so this ends. Folders are
    // reached by index because push_back may move them.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!folders[i].parent || paths.count(*folders[i].parent)) continue;
        Folder p;
        p.path = *folders[i].parent;
        p.delimiter = folders[i].delimiter;
        auto np = folder_name_and_parent(p.path, p.delimiter, ns.prefix);
        p.name = std::move(np.name);
        p.parent = std::move(np.parent);
        // An added parent only holds the tree together; not being selectable, it is skipped when
        // STATUS commands are sent.
        p.selectable = false;
        paths.insert(p.path);
        folders.push_back(std::move(p));
    }
    if (folders.size() <= 1) return folders;

    std::unordered_map<std::string, std::size_t> by_path;
    // The positions hold from here on, since folders neither grows nor changes order until the
    // sorted copy is made.
    for (std::size_t i = 0; i < folders.size(); ++i) by_path.emplace(folders[i].path, i);
    struct Key {
        std::vector<Segment> segments;
        std::size_t position;
    };
    std::vector<Key> keys(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::vector<std::string> chain{folders[i].path};
        std::optional<std::string> parent = folders[i].parent;
        // Collects the path and its ancestors, at most 64 of them, which bounds the work for very
        // deep names.
        for (int depth = 0; parent && depth < 64; ++depth) {
            chain.push_back(*parent);
            auto it = by_path.find(*parent);
            if (it == by_path.end()) break;
            parent = folders[it->second].parent;
        }
        // The topmost ancestor has to come first, because keys are compared level by level from
        // the root.
        std::reverse(chain.begin(), chain.end());
        for (const std::string& p : chain) {
            auto it = by_path.find(p);
            const int rank = it == by_path.end() ? 10 : folder_role_rank(folders[it->second].role);
            // "Sent/2023" becomes (3, "sent"), (10, "2023"), so it sorts with its parent's rank
            // and stays in that branch. The empty prefix makes the name simply the part after the
            // last delimiter, even for namespace folders.
            keys[i].segments.push_back({rank, text::unicode_lowercase(folder_name_and_parent(p, folders[i].delimiter, "").name)});
        }
        keys[i].position = i;
    }
    std::vector<std::size_t> order(folders.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indexes are sorted rather than folders, so keys can be looked up by original position
    // throughout.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Key& ka = keys[a];
        const Key& kb = keys[b];
        const std::size_t n = std::min(ka.segments.size(), kb.segments.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (ka.segments[i].rank != kb.segments[i].rank) return ka.segments[i].rank < kb.segments[i].rank;
            if (ka.segments[i].text != kb.segments[i].text) return ka.segments[i].text < kb.segments[i].text;
        }
        // If one key is the beginning of the other, the shorter goes first, which puts a parent
        // right before its children.
        if (ka.segments.size() != kb.segments.size()) return ka.segments.size() < kb.segments.size();
        // Names that differ only in case, such as "Work" and "work", have equal keys and keep
        // their earlier order.
        return ka.position < kb.position;
    });
    std::vector<Folder> sorted;
    sorted.reserve(folders.size());
    // Each index occurs once in order, so no folder is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(folders[i]));
    return sorted;
}

}  // namespace kavrin_core::imap
