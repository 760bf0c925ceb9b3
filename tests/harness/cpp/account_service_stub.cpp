// The account-service stub: a script child answering from DIR/answers.json and recording to files.
#include "account_service_stub.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace velomir_harness {
namespace {

// Bytes travel as JSON text with one code point per byte.
std::string bytes_to_text(std::string_view bytes) {
    // A byte below 0x80 stays as it is, and a higher one becomes a two-byte UTF-8 sequence: 0xE9
    // gives 0xC3 0xA9. Without this the JSON library would throw on dump for bytes that are not
    // valid UTF-8.
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Reverses bytes_to_text: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9. The text must hold only code
// points up to 0xFF, since every lead byte is taken to start a two-byte sequence.
std::string text_to_bytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // A high byte at the very end has no partner, so it is copied as it is instead of reading
        // past the text.
        if (c < 0x80 || i + 1 >= text.size()) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        }
    }
    return out;
}

std::vector<nlohmann::json> read_lines(const std::string& path) {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions turned off, a broken line yields a discarded value. The caller gets that
        // line on a later read, once it is complete.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));  // a line being written right now
    }
    return out;
}

// Maps only A to Z, whatever the locale, which is enough for header names.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

StubReply StubReply::json(int status, std::string body) {
    StubReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    return r;
}

StubReply StubReply::empty(int status) {
    StubReply r;
    r.status = status;
    return r;
}

StubReply StubReply::stalled() {
    StubReply r;
    r.stall = true;
    return r;
}

std::optional<std::string> StubRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        // Equal lengths let the loop below index both strings with the same i.
        if (n.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < n.size() && same; ++i) same = lower(n[i]) == lower(name[i]);
        if (same) return v;
    }
    return std::nullopt;
}

// Starts the child and takes the host and ports from the details it reports; at() throws if one is
// missing, so a half-known stub is never constructed. No answers file is written until the first
// call of on().
AccountServiceStub::AccountServiceStub() {
    proc_ = std::make_unique<ScriptProcess>("account_service_stub.py",
                                            std::vector<std::string>{"--ca-dir", test_ca().dir});
    host_ = proc_->info().at("host").get<std::string>();
    port_ = proc_->info().at("port").get<std::uint16_t>();
    tls_port_ = proc_->info().at("tls_port").get<std::uint16_t>();
    proxy_port_ = proc_->info().at("proxy_port").get<std::uint16_t>();
}

std::string AccountServiceStub::url() const { return "http://" + host_ + ":" + std::to_string(port_); }
std::string AccountServiceStub::tls_url() const { return "https://" + host_ + ":" + std::to_string(tls_port_); }
std::string AccountServiceStub::proxy_url() const { return "http://" + host_ + ":" + std::to_string(proxy_port_); }

// Turns the replies into a JSON list, stores it under the route's key and rewrites the answers
// file before returning, so a request made afterwards finds the new script.
void AccountServiceStub::on(const std::string& method, const std::string& path, std::vector<StubReply> replies) {
    auto list = nlohmann::json::array();
    for (const auto& r : replies) {
        nlohmann::json j{{"status", r.status}, {"body", bytes_to_text(r.body)}, {"headers", nlohmann::json::array()}};
        // The optional fields are written only when set, so the script can tell an absent one from
        // an empty one.
        if (!r.reason.empty()) j["reason"] = r.reason;
        // Headers go out as a list of [name, value] pairs, not as an object, which keeps their
        // order and lets a name occur twice.
        for (const auto& [n, v] : r.headers) j["headers"].push_back({n, v});
        if (r.stall) j["stall"] = true;
        if (r.stall_body) j["stall_body"] = true;
        if (r.raw) j["raw"] = bytes_to_text(*r.raw);
        list.push_back(std::move(j));
    }
    // The key is method, space, path, as in "POST /api/v1/resolve", and assigning to it drops the
    // earlier list.
    routes_[method + " " + path] = std::move(list);
    write_answers();
}

void AccountServiceStub::write_answers() const {
    // Whole file by rename: the stub reads it at every request.
    const std::string path = proc_->dir() + "/answers.json";
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the rename makes the file visible.
        std::ofstream(path + ".tmp") << nlohmann::json{{"routes", routes_}}.dump();
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
}

// Reads the whole record again at each call, so the result is a snapshot that may be longer next
// time. Missing fields become empty strings, while body and raw are turned back into the original
// bytes.
std::vector<StubRequest> AccountServiceStub::requests() const {
    std::vector<StubRequest> out;
    for (const auto& j : read_lines(proc_->dir() + "/requests.jsonl")) {
        StubRequest r;
        r.method = j.value("method", "");
        r.target = j.value("target", "");
        r.path = j.value("path", "");
        r.query = j.value("query", "");
        for (const auto& h : j.value("headers", nlohmann::json::array()))
            r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
        r.body = text_to_bytes(j.value("body", ""));
        r.raw = text_to_bytes(j.value("raw", ""));
        r.listener = j.value("listener", "");
        out.push_back(std::move(r));
    }
    return out;
}

bool AccountServiceStub::wait_requests(std::size_t n, Millis limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The count is tested before the deadline, so requests already recorded succeed even with a
    // limit of zero. More than n also counts as success.
    while (requests().size() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<std::string> AccountServiceStub::proxy_targets() const {
    std::vector<std::string> out;
    for (const auto& j : read_lines(proc_->dir() + "/proxy.jsonl")) out.push_back(j.value("target", ""));
    return out;
}

}  // namespace velomir_harness
