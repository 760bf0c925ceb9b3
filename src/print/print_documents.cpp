/*
 * Stores the HTML of print windows, answers scheme requests from that store and decides where a
 * print window may navigate. A request must carry the label of the window that owns the document
 * before the store is asked, and a refusal looks the same as an unknown document. The store's map
 * is reached only under its lock, but the text is shared, so a response can be built after the
 * lock is released. The navigation filter needs no store: it splits two addresses and compares
 * their parts.
 */
#include "print/print_documents.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/text.hpp"

namespace pelora_lib::print {

namespace {

// The parts of an address that the filter compares.
struct AddressParts {
    std::string scheme;
    std::string user_info;
    std::string host;
    std::string port;
    std::string path;
    bool has_query = false;
};

std::optional<AddressParts> split_address(std::string_view url) {
    AddressParts out;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    out.scheme = kavrin_core::text::ascii_lowercase(url.substr(0, colon));
    url.remove_prefix(colon + 1);
    if (auto hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
    if (auto q = url.find('?'); q != std::string_view::npos) {
        out.has_query = true;
        url = url.substr(0, q);
    }
    if (!url.starts_with("//")) return std::nullopt;
    url.remove_prefix(2);
    const auto slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    out.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        out.user_info = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    // A "]" after the last colon means the colon is inside a bracketed IPv6 host: "[::1]" stays
    // whole, while "[::1]:80" gives port "80".
    if (auto port = authority.rfind(':'); port != std::string_view::npos && authority.find(']', port) == std::string_view::npos) {
        out.port = std::string(authority.substr(port + 1));
        authority = authority.substr(0, port);
    }
    out.host = kavrin_core::text::ascii_lowercase(authority);
    return out;
}

shell::PrintResponse not_found() {
    shell::PrintResponse r;
    r.status = 404;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = "not found";
    return r;
}

}  // namespace

void PrintDocumentStore::insert(std::string id, std::shared_ptr<const std::string> html) {
    std::lock_guard lock(lock_);
    docs_.insert_or_assign(std::move(id), std::move(html));
}

void PrintDocumentStore::remove(std::string_view id) {
    std::lock_guard lock(lock_);
    docs_.erase(std::string(id));
}

// Hands out a shared pointer, so a concurrent remove or replacement cannot free the text while the
// caller reads it. An unknown id gives null.
std::shared_ptr<const std::string> PrintDocumentStore::find(std::string_view id) const {
    std::lock_guard lock(lock_);
    auto it = docs_.find(std::string(id));
    return it == docs_.end() ? nullptr : it->second;
}

std::size_t PrintDocumentStore::size() const {
    std::lock_guard lock(lock_);
    return docs_.size();
}

std::string print_page_address(std::string_view id) { return fmt::format("pelora-print://localhost/{}", id); }

shell::PrintResponse serve_print_document(const PrintDocumentStore* store, const shell::PrintRequest& request) {
    std::string_view key(request.path);
    while (key.starts_with('/')) key.remove_prefix(1);
    // For key "7" only the label "print-7" passes, 6 + 1 characters long. The null test on the
    // store comes first because it is dereferenced below.
    if (!store || key.empty() || request.label.size() != kPrintLabelPrefix.size() + key.size() ||
        !request.label.starts_with(kPrintLabelPrefix) || std::string_view(request.label).substr(kPrintLabelPrefix.size()) != key)
        return not_found();
    auto html = store->find(key);
    if (!html) return not_found();
    shell::PrintResponse r;
    r.status = 200;
    r.headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Content-Security-Policy",
         "sandbox; default-src 'none'; script-src 'none'; img-src data: https: http:; style-src 'unsafe-inline'; "
         "font-src data:; base-uri 'none'; form-action 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    r.body = *html;
    return r;
}

bool print_navigation_allowed(std::string_view page_address, std::string_view requested) {
    auto own = split_address(page_address);
    auto asked = split_address(requested);
    // Scheme and host were lowercased by split_address, but the path is compared with its case.
    // Even a bare "?" counts as a query and is refused.
    return own && asked && !asked->has_query && asked->user_info.empty() && asked->scheme == own->scheme &&
           asked->host == own->host && asked->port == own->port && asked->path == own->path;
}

}  // namespace pelora_lib::print
