/*
 * Recovers from a script's text what generate_sieve_script put into it. The two entry points are
 * independent: one scans forward from the top until it meets the marker line or the first real
 * command, the other looks only at the last line and undoes the escaping of sieve_quote. Neither
 * returns a partial result.
 */
#include "sieve/script/read_back.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "sieve/script/generate.hpp"

namespace kavrin_core::sieve {

namespace {

constexpr std::string_view kIncludePrefix = "include :personal ";

// The line must start with the marker, which the caller has checked. Bad base64 and JSON that does
// not read as rules give the same empty result, so the cause is lost here.
std::optional<MailRules> rules_of_marker(std::string_view line) {
    const std::string_view payload = text::trim(line.substr(kRulesMarker.size()));
    auto bytes = base64_decode_strict(payload);
    if (!bytes) return std::nullopt;
    auto rules = mail_rules_from_text(*bytes);
    if (!rules) return std::nullopt;
    return std::move(rules).value();
}

}  // namespace

std::optional<MailRules> rules_from_script(std::string_view script) {
    std::size_t start = 0;
    while (start < script.size()) {
        const std::size_t lf = script.find('\n', start);
        std::string_view line = script.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        start = lf == std::string_view::npos ? script.size() : lf + 1;
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Must come before the comment test, as the marker also starts with '#'. The first marker
        // decides: if its payload cannot be read, later ones are not tried.
        if (line.substr(0, kRulesMarker.size()) == kRulesMarker) return rules_of_marker(line);
        if (!line.empty() && line.front() == '#') continue;
        if (text::trim(line).empty()) continue;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> included_script_name(std::string_view script) {
    const std::string_view body = text::trim_end(script);
    if (body.empty()) return std::nullopt;
    const std::size_t lf = body.rfind('\n');
    std::string_view line = lf == std::string_view::npos ? body : body.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    // The strict size test guarantees a character after the prefix, so the index that follows is
    // in range.
    if (line.size() <= kIncludePrefix.size() || line.substr(0, kIncludePrefix.size()) != kIncludePrefix ||
        line[kIncludePrefix.size()] != '"')
        return std::nullopt;
    std::string name;
    std::size_t i = kIncludePrefix.size() + 1;
    for (;; ++i) {
        if (i >= line.size()) return std::nullopt;
        const char c = line[i];
        if (c == '"') break;
        if (c == '\\') {
            // The character after a backslash is taken literally, whatever it is, so an escaped
            // quote does not end the name.
            if (++i >= line.size()) return std::nullopt;
            name += line[i];
            continue;
        }
        name += c;
    }
    // Only a semicolon, with optional space around it, may follow the closing quote; a trailing
    // comment makes the line unreadable.
    if (text::trim(line.substr(i + 1)) != ";") return std::nullopt;
    return name;
}

}  // namespace kavrin_core::sieve
