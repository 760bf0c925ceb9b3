#include "decode/address.hpp"

#include "base/text.hpp"
#include "decode/header.hpp"

namespace kavrin_core::decode {
namespace {

// One entry's raw text: the phrase (display name) and the address as written.
struct RawEntry {
    std::string phrase;   // quoted strings unquoted, comments dropped
    std::string comment;  // the first comment, a fall-back name for "a@b (Name)"
    std::string addr;     // inside <...>, or the bare addr-spec
    bool angle = false;
    bool saw_at = false;
};

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    ParsedAddressList run() {
        RawEntry cur;
        bool in_group = false;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') { read_quoted(cur.phrase); continue; }
            if (c == '=' && !cur.angle) {
                // An encoded word is one atom: what it holds ("<", "@", ",") is never structure.
                if (const std::size_t end = encoded_word_end(i_); end != 0) {
                    cur.phrase.append(s_.substr(i_, end - i_));
                    i_ = end;
                    continue;
                }
            }
            if (c == '(') { read_comment(cur); continue; }
            if (c == '<' && !cur.angle) { read_angle(cur); continue; }
            if (c == ',') { finish(cur); ++i_; continue; }
            if (c == ':' && !in_group && !cur.saw_at) {
                // "Group name: a@b, c@d;" — the phrase so far names a group, which is not an address.
                in_group = true;
                out_.has_group = true;
                cur = RawEntry{};
                ++i_;
                continue;
            }
            if (c == ';' && in_group) { finish(cur); in_group = false; ++i_; continue; }
            if (c == '@') cur.saw_at = true;
            cur.phrase.push_back(c);
            ++i_;
        }
        finish(cur);
        return std::move(out_);
    }

private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    // End of an encoded word starting at i ("=?cs?X?text?="), or 0.
    std::size_t encoded_word_end(std::size_t i) const {
        if (i + 1 >= s_.size() || s_[i + 1] != '?') return 0;
        int marks = 0;
        for (std::size_t j = i + 2; j < s_.size(); ++j) {
            if (blank(s_[j])) return 0;
            if (s_[j] != '?') continue;
            if (++marks >= 3 && j + 1 < s_.size() && s_[j + 1] == '=') return j + 2;
        }
        return 0;
    }
    void read_quoted(std::string& into) {
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
            into.push_back(s_[i_++]);
        }
        if (i_ < s_.size()) ++i_;
    }
    void read_comment(RawEntry& e) {
        int depth = 0;
        std::string body;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '\\' && i_ < s_.size()) { body.push_back(s_[i_++]); continue; }
            if (c == '(') { if (depth++ > 0) body.push_back(c); continue; }
            if (c == ')') { if (--depth == 0) break; body.push_back(c); continue; }
            body.push_back(c);
        }
        if (e.comment.empty()) e.comment = std::move(body);
        // A comment separates words.
        if (!e.phrase.empty()) e.phrase.push_back(' ');
    }
    void read_angle(RawEntry& e) {
        e.angle = true;
        ++i_;
        std::string a;
        while (i_ < s_.size() && s_[i_] != '>') {
            const char c = s_[i_];
            if (c == '"') {
                // A quoted local part keeps its quotes in the address.
                a.push_back('"');
                std::string q;
                read_quoted(q);
                a += q;
                a.push_back('"');
                continue;
            }
            if (c == '(') { RawEntry dummy; read_comment(dummy); continue; }
            a.push_back(c);
            ++i_;
        }
        if (i_ < s_.size()) ++i_;
        // An obsolete route "@a,@b:" before the address is dropped.
        if (!a.empty() && text::trim(a).substr(0, 1) == "@") {
            if (const std::size_t colon = a.find(':'); colon != std::string::npos) a.erase(0, colon + 1);
        }
        e.addr = std::move(a);
    }
    void finish(RawEntry& e) {
        ParsedAddress p;
        std::string name_src;
        if (e.angle) {
            p.email = std::string(text::trim(e.addr));
            name_src = e.phrase;
        } else if (e.saw_at) {
            // A bare addr-spec; white space inside it is folding, not content.
            std::string a;
            for (char c : e.phrase)
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n') a.push_back(c);
            p.email = std::move(a);
            name_src = e.comment;
        } else {
            name_src = e.phrase;
        }
        std::string name = text::collapse_whitespace(decode_encoded_words(text::trim(name_src)));
        if (!name.empty()) p.name = std::move(name);
        if (!p.email.empty() || p.name) out_.entries.push_back(std::move(p));
        e = RawEntry{};
    }

    std::string_view s_;
    std::size_t i_ = 0;
    ParsedAddressList out_;
};

}  // namespace

ParsedAddressList parse_address_list(std::string_view value) { return Parser(value).run(); }

}  // namespace kavrin_core::decode
