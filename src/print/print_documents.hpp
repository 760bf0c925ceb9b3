#pragma once
// Printing: the documents of the print windows and how the "pelora-print" scheme answers them.
//
// A document lives from print_document until its window is destroyed (by the user, by the next
// print_document, or when building the window fails). It is stored once and shared: each scheme
// response copies it into its body. The scheme answers only the print window of that very
// document; every other asker gets 404.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/shell.hpp"

namespace pelora_lib::print {

inline constexpr std::size_t kMaxPrintDocumentBytes = 64u * 1024u * 1024u;
inline constexpr std::string_view kPrintLabelPrefix = "print-";
inline constexpr std::string_view kLogTarget = "pelora_lib::print";

class PrintDocumentStore {
public:
    static constexpr std::string_view state_key = "docs";

    // An equal id replaces the old entry.
    void insert(std::string id, std::shared_ptr<const std::string> html);
    void remove(std::string_view id);
    std::shared_ptr<const std::string> find(std::string_view id) const;
    std::size_t size() const;

    // The wait between the first finished load and the print request.
    std::chrono::steady_clock::duration print_delay = std::chrono::milliseconds(250);

private:
    mutable std::mutex lock_;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> docs_;
};

// "pelora-print://localhost/{id}": where the web view reaches the scheme.
std::string print_page_address(std::string_view id);

// The key is the path without its leading "/"; a document is answered only when the asking
// window is "print-" and that key. `store` may be null (nothing registered): 404 for all.
shell::PrintResponse serve_print_document(const PrintDocumentStore* store, const shell::PrintRequest& request);

// The navigation filter of a print window: the document's own address and nothing else (same
// scheme, host, port and path; no query, user or password). A fragment alone is allowed.
bool print_navigation_allowed(std::string_view page_address, std::string_view requested);

}  // namespace pelora_lib::print
