// The print scheme's answers and the print window's navigation filter.

#include <gtest/gtest.h>

#include "compose/app_window.hpp"
#include "print/print_documents.hpp"

namespace pelora_lib::print {
namespace {

// Serves both as the key of the stored document and, after "print-", as the label of the window
// allowed to fetch it.
const char* kId = "0123456789abcdef0123456789abcdef";

// Builds a request as a window with this label would send it. Members in braces are evaluated from
// left to right, so the path is copied into the address before it is moved away.
shell::PrintRequest request(std::string label, std::string path) {
    return {std::move(label), "pelora-print://localhost" + path, std::move(path)};
}

TEST(ServePrintDocument, TheDocumentWithItsFiveHeadersInOrder) {
    PrintDocumentStore docs;
    docs.insert(kId, std::make_shared<const std::string>("<p>hi</p>"));
    // The document is served because the label's part after "print-" equals the path's part after
    // the slashes.
    auto r = serve_print_document(&docs, request(std::string("print-") + kId, std::string("/") + kId));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>hi</p>");
    using H = std::vector<std::pair<std::string, std::string>>;
    // Comparing vectors fixes the order as well as the values. The policy blocks scripts, forms
    // and any source not listed, but leaves images and inline styles working, which a printed mail
    // needs to look right.
    EXPECT_EQ(r.headers,
              (H{{"Content-Type", "text/html; charset=utf-8"},
                 {"Content-Security-Policy",
                  "sandbox; default-src 'none'; script-src 'none'; img-src data: https: http:; style-src 'unsafe-inline'; "
                  "font-src data:; base-uri 'none'; form-action 'none'"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Referrer-Policy", "no-referrer"},
                 {"Cache-Control", "no-store"}}));
    // leading slashes are all removed; fetched again and again while the window lives
    EXPECT_EQ(serve_print_document(&docs, request(std::string("print-") + kId, std::string("///") + kId)).status, 200);
}

TEST(ServePrintDocument, EveryOtherAskerGetsNotFound) {
    PrintDocumentStore docs;
    docs.insert(kId, std::make_shared<const std::string>("<p>hi</p>"));
    docs.insert("other", std::make_shared<const std::string>("<p>other</p>"));
    const std::string own = std::string("print-") + kId;
    // A request needs both a stored key and the label that belongs to it. The label has to match
    // as a whole: with an extra "x" at the end it is refused, as is a print window asking for a
    // document other than its own.
    struct Case {
        std::string label, path;
    } cases[] = {
        {own, "/ffffffffffffffffffffffffffffffff"},  // not stored
        {own, "/"},                                  // the empty key
        {own, ""},
        {"main", std::string("/") + kId},            // the main window asking
        {"compose-1", std::string("/") + kId},
        {own, "/other"},                             // another window's document
        {"print-other", std::string("/") + kId},
        {std::string("print-") + kId + "x", std::string("/") + kId},
    };
    for (const auto& c : cases) {
        auto r = serve_print_document(&docs, request(c.label, c.path));
        EXPECT_EQ(r.status, 404) << c.label << " " << c.path;
        EXPECT_EQ(r.body, "not found");
        // A refusal carries this single header, and it looks the same whether the document is
        // absent or belongs to another window.
        EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain; charset=utf-8"}}));
    }
    // The same request that an entry would satisfy fails once the document is removed, and a null
    // store is answered with 404 too.
    docs.remove(kId);
    EXPECT_EQ(serve_print_document(&docs, request(own, std::string("/") + kId)).status, 404);
    EXPECT_EQ(serve_print_document(nullptr, request(own, std::string("/") + kId)).status, 404);
}

TEST(PrintNavigation, OnlyTheDocumentsOwnAddress) {
    // The filter compares each target with this address, so it must be built by the same function
    // that the window loads from.
    const std::string own = print_page_address(kId);
    EXPECT_EQ(own, std::string("pelora-print://localhost/") + kId);
    // Scheme and host are compared without regard to case, and a fragment is ignored because it
    // only moves within the page. Anything else that differs is refused: a query, even an empty
    // one after "?", a trailing slash, a port, user information or another scheme.
    struct Case {
        std::string uri;
        bool allowed;
    } cases[] = {
        {own, true},
        {own + "#section-2", true},  // a fragment alone
        {own + "#", true},
        {"PELORA-PRINT://LOCALHOST/" + std::string(kId), true},
        {own + "?page=2", false},
        {own + "?", false},
        {own + "/", false},
        {"pelora-print://localhost/ffffffffffffffffffffffffffffffff", false},
        {"pelora-print://evil/" + std::string(kId), false},
        {"pelora-print://localhost:8080/" + std::string(kId), false},
        {"pelora-print://user@localhost/" + std::string(kId), false},
        {"pelora-print://user:pw@localhost/" + std::string(kId), false},
        {"https://example.org/", false},
        {"pelora://app/index.html", false},
        {"about:blank", false},
        {"data:text/html,<p>x</p>", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(print_navigation_allowed(own, c.uri), c.allowed) << c.uri;
}

TEST(WindowTitle, ControlsAndBlanksAreFoldedAndTheLengthCut) {
    // Runs of blanks and control characters become one space and the ends are trimmed before the
    // cut to 100, so 120 leading spaces cost nothing. The cut comes last: 99 x, a folded space and
    // "yz" leave the space at the end. If nothing remains, the default title is shown. Literals
    // are split after some escapes because a following d, e or f would be read as another hex
    // digit.
    struct Case {
        std::string title, shown;
    } cases[] = {
        {"Quarterly report", "Quarterly report"},
        {"  a\t\tb\r\nc\x01" "d\x7f" "e\xc2\x85" "f  ", "a b c d e f"},
        {" \t\x01\x1f\xc2\x9f\xe2\x80\x83 ", "Velomir"},
        {"", "Velomir"},
        {"\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1", "\xd8\xaa\xd9\x82\xd8\xb1\xd9\x8a\xd8\xb1"},
        {std::string(150, 'x'), std::string(100, 'x')},
        {std::string(99, 'x') + "  yz", std::string(99, 'x') + " "},
        {std::string(120, ' ') + std::string(100, 'y') + "z", std::string(100, 'y')},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_window_title(c.title), c.shown) << c.title;
    // The second argument becomes the page, and the title starts as the default one.
    auto spec = build_app_window("print-1", "1");
    EXPECT_EQ(spec.label, "print-1");
    EXPECT_EQ(spec.page, "1");
    EXPECT_EQ(spec.title, "Velomir");
}

}  // namespace
}  // namespace pelora_lib::print
