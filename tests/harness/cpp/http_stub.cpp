// The scripted HTTP server of the harness and its record of requests.
#include "harness.hpp"
#include "detail.hpp"

#include <atomic>
#include <fstream>
#include <sstream>

namespace velomir_harness {
namespace {
// Numbers the route files, so that stubs built at the same time on different threads still get
// separate paths.
std::atomic<int> routes_counter{0};
}

HttpStub::HttpStub(const std::vector<HttpRoute>& routes, bool tls) {
    nlohmann::json doc{{"routes", nlohmann::json::array()}};
    for (const auto& r : routes) {
        nlohmann::json answers = nlohmann::json::array();
        // JSON text must be valid UTF-8 and dump() throws otherwise, so body bytes travel as code
        // points: byte 0xE9 goes as U+00E9. requests() converts the other way.
        for (const auto& a : r.answers)
            answers.push_back({{"status", a.status}, {"body", detail::latin1_to_utf8(a.body)},
                               {"headers", a.headers}, {"delay_ms", a.delay.count()}});
        if (answers.empty()) answers.push_back({{"status", 200}});
        doc["routes"].push_back({{"method", r.method}, {"path", r.path}, {"answers", answers}});
    }
    std::string path = harness_root() + "/http-routes-" + std::to_string(routes_counter.fetch_add(1)) + ".json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the script starts.
    std::ofstream(path) << doc.dump();
    std::vector<std::string> args{"--routes", path, "--ca-dir", test_ca().dir};
    if (tls) args.push_back("--tls");
    proc_ = std::make_unique<ScriptProcess>("http_stub.py", args);
    url_ = proc_->info().at("url").get<std::string>();
    port_ = proc_->info().at("port").get<std::uint16_t>();
}

// Reads the record from the start on each call, so the result grows between calls. A file that
// does not exist yet reads as empty and gives no requests.
std::vector<HttpRequest> HttpStub::requests() const {
    std::vector<HttpRequest> out;
    std::istringstream in(read_file(proc_->dir() + "/requests.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        // The false makes a parse error return a discarded value instead of throwing.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;  // a line being written right now
        HttpRequest r;
        r.method = j.value("method", "");
        r.path = j.value("path", "");
        r.headers = j.value("headers", std::map<std::string, std::string>{});
        r.body = detail::utf8_to_latin1(j.value("body", ""));
        out.push_back(std::move(r));
    }
    return out;
}

bool HttpStub::wait_requests(std::size_t n, Millis limit) const {
    return detail::poll_until([&] { return requests().size() >= n; }, limit);
}

}  // namespace velomir_harness
