/*
 * Decides from the text of an address whether a window may show it or the system may open it, and
 * holds the text helpers for argument limits, the content policy, notification markup and MIME
 * types. The address rules rest on url_scheme() and has_origin_prefix(); navigation_allowed() is
 * main_document_allowed() widened by the documents of inner frames. Nothing here keeps state
 * between calls, so order and thread do not matter.
 */
#include "shell/policy.hpp"

#include <algorithm>
#include <utility>

namespace pelora_lib::shell {

namespace {
// Independent of the locale, and defined for negative char values, unlike std::tolower.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool has_origin_prefix(std::string_view uri, std::string_view origin) {
    if (uri.size() < origin.size()) return false;
    for (size_t i = 0; i < origin.size(); ++i)
        if (ascii_lower(uri[i]) != origin[i]) return false;
    // the origin must end here: "pelora://app.evil" is another host
    return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
           uri[origin.size()] == '#';
}
}  // namespace

std::string url_scheme(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // A digit or sign cannot come first: "a1:x" gives "a1", while "1a:x" gives an empty
        // scheme.
        bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme += ascii_lower(c);
    }
    return scheme;
}

// The cast to unsigned char matters: where char is signed, UTF-8 bytes from 0x80 up would be
// negative and count as control characters.
bool opener_allows(std::string_view url) {
    auto s = url_scheme(url);
    // no control characters or spaces: the URL goes to another program
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return false;
    if (s == "http" || s == "https") return url.size() > s.size() + 3 && url.substr(s.size(), 3) == "://";
    return s == "mailto" || s == "tel";
}

bool is_app_uri(std::string_view uri) { return has_origin_prefix(uri, kAppOrigin); }
bool is_print_uri(std::string_view uri) { return has_origin_prefix(uri, kPrintOrigin); }

bool is_inner_document_uri(std::string_view uri) {
    auto s = url_scheme(uri);
    // A non-empty scheme means the colon sits at s.size(), so this substr cannot throw. The match
    // is exact, so about:blank fails.
    if (s == "about") return uri.substr(s.size() + 1) == "srcdoc";
    return s == "blob" || s == "data";
}

bool main_document_allowed(bool print_window, std::string_view uri, std::string_view foreign_origin) {
    if (print_window) return is_print_uri(uri);
    if (is_app_uri(uri)) return true;
    // The emptiness test is needed because an empty prefix matches any text, which would let
    // through a URI that starts with '/'.
    return !foreign_origin.empty() && uri.substr(0, foreign_origin.size()) == foreign_origin &&
           (uri.size() == foreign_origin.size() || uri[foreign_origin.size()] == '/');
}

bool navigation_allowed(bool print_window, std::string_view uri, std::string_view foreign_origin) {
    return is_inner_document_uri(uri) || main_document_allowed(print_window, uri, foreign_origin);
}

// The JSON text {"a":"x\"y"} has 12 bytes and one escape, so it counts 11. Skipping the character
// after a backslash makes an escaped backslash count once.
std::size_t json_payload_size(std::string_view text) {
    std::size_t escapes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        ++escapes;
        ++i;  // the escaped character itself counts
    }
    return text.size() - escapes;
}

std::string arguments_too_large_tail(std::size_t limit) {
    constexpr std::size_t mib = 1024 * 1024;
    // Whole mebibytes are shortened, anything else is given exactly: 3145728 reads "3 MiB", 1536
    // reads "1536 bytes".
    std::string amount = limit % mib == 0 ? std::to_string(limit / mib) + " MiB" : std::to_string(limit) + " bytes";
    return " are larger than the " + amount + " one call may carry.";
}

std::string arguments_sentence(std::string_view command, std::string_view tail) {
    std::string out = "The arguments of the command ";
    out += command;
    out += tail;
    return out;
}

std::string csp_with_script_sources(std::string_view csp, const std::vector<std::string>& sources) {
    std::string out(csp);
    if (sources.empty()) return out;
    std::string extra;
    for (const auto& s : sources) extra += " " + s;
    auto pos = out.find("script-src");
    if (pos == std::string::npos) {
        // A script-src directive replaces default-src for scripts, so 'self' has to be named for
        // the page's own scripts to load.
        out += "; script-src 'self'" + extra;
        return out;
    }
    auto end = out.find(';', pos);
    // The sources go in before the directive's semicolon, or at the end when it has none:
    // "script-src 'self'; img-src *" becomes "script-src 'self' X; img-src *".
    out.insert(end == std::string::npos ? out.size() : end, extra);
    return out;
}

// One pass over the input, so the ampersands it writes are not escaped again: "<" gives "&lt;",
// not "&amp;lt;".
std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string_view mime_type_for_path(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".webp", "image/webp"},
        {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"}, {".wasm", "application/wasm"},
    };
    // The dot is part of each suffix, so ".js" does not catch "x.mjs" and the table's order is
    // free. Case counts, and a query must be cut off first: "a.html?x" would get the fallback
    // type.
    for (auto [ext, type] : table)
        if (ends_with(path, ext)) return type;
    return "application/octet-stream";
}

}  // namespace pelora_lib::shell
