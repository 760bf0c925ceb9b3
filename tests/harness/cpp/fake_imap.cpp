// The scripted fake servers and the splitting proxy: script children that record to files.
#include "harness.hpp"
#include "detail.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velomir_harness {
namespace {

// Runs script children that act as a scripted server or as a proxy that splits, stalls, cuts or
// rewrites the traffic. A constructor passes the whole behaviour as a JSON file or arguments,
// starts the child and keeps the host and port it reports. After that the classes learn what
// happened only from files in the child's directory, read afresh at each call. The wait methods
// poll those files until a condition holds or their limit passes.
std::atomic<int> script_counter{0};

using detail::latin1_to_utf8;
using detail::poll_until;

// Returns the complete events in file order. An unfinished line is dropped here and turns up on a
// later call, so pollers need no special case for it.
std::vector<nlohmann::json> read_events(const std::string& dir) {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(dir + "/events.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        try {
            out.push_back(nlohmann::json::parse(line));
        } catch (const std::exception&) {
            // a line being written right now
        }
    }
    return out;
}

bool has_event(const std::vector<nlohmann::json>& events, std::size_t conn, std::string_view kind) {
    for (const auto& e : events)
        if (e.value("conn", -1) == static_cast<int>(conn) && e.value("event", "") == kind) return true;
    return false;
}

std::size_t count_accepted(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : read_events(dir))
        if (e.value("event", "") == "accepted") ++n;
    return n;
}

}  // namespace

// Builds {"send": text} with one code point per byte, so bytes above 0x7F also survive the JSON
// file.
nlohmann::json send_step(std::string_view bytes) { return {{"send", latin1_to_utf8(bytes)}}; }

FakeScript& FakeScript::greet(std::string_view capabilities) {
    return send("* OK [CAPABILITY " + std::string(capabilities) + "] fake ready\r\n");
}

ScriptedServer::ScriptedServer(const char* program, std::vector<nlohmann::json> per_connection) {
    // Without any script, one connection with an empty list of steps is written, so the document
    // always describes at least one connection.
    if (per_connection.empty()) per_connection.emplace_back(nlohmann::json::array());
    nlohmann::json doc{{"connections", std::move(per_connection)}};
    std::string path = harness_root() + "/fake-script-" + std::to_string(script_counter.fetch_add(1)) + ".json";
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before the child starts and opens it.
    std::ofstream(path) << doc.dump();
    proc_ = std::make_unique<ScriptProcess>(program,
                                            std::vector<std::string>{"--script", path, "--ca-dir", test_ca().dir});
    host_ = proc_->info().at("host").get<std::string>();
    port_ = proc_->info().at("port").get<std::uint16_t>();
}

std::size_t ScriptedServer::connections() const { return count_accepted(proc_->dir()); }

std::string ScriptedServer::received(std::size_t conn) const {
    return read_file(proc_->dir() + "/conn-" + std::to_string(conn) + ".in");
}

bool ScriptedServer::wait_received(std::string_view needle, std::size_t conn, Millis limit) const {
    // Searches everything received so far, so text that arrived before this call also counts.
    return poll_until([&] { return received(conn).find(needle) != std::string::npos; }, limit);
}

// Waits out the whole window, then requires the needle to be the very last thing received. With
// the needle "DONE\r\n", input ending in "DONE\r\nA2 NOOP\r\n" gives false, and so does input that
// never held the needle.
bool ScriptedServer::silent_after(std::string_view needle, Millis window, std::size_t conn) const {
    std::this_thread::sleep_for(window);
    auto got = received(conn);
    // The length is tested first because the subtraction would wrap round if less than the needle
    // had arrived.
    return got.size() >= needle.size() && got.compare(got.size() - needle.size(), needle.size(), needle) == 0;
}

bool ScriptedServer::wait_closed(std::size_t conn, Millis limit) const {
    return poll_until([&] { return has_event(events(), conn, "client-closed"); }, limit);
}

// Any of the three ways a script can come to rest counts: all steps done, the server closing, or a
// deliberate stall. A failed script is not among them, so the wait then runs to its limit;
// failures() gives the reason.
bool ScriptedServer::wait_done(std::size_t conn, Millis limit) const {
    return poll_until([&] {
        // Read once per poll, so the three checks look at the same snapshot.
        auto ev = events();
        return has_event(ev, conn, "done") || has_event(ev, conn, "server-closed") || has_event(ev, conn, "stalled");
    }, limit);
}

std::vector<nlohmann::json> ScriptedServer::events() const { return read_events(proc_->dir()); }

std::vector<std::string> ScriptedServer::failures() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
        auto kind = e.value("event", "");
        if (kind != "failed" && kind != "error" && kind != "plain-before-tls") continue;
        std::string text = "conn " + std::to_string(e.value("conn", -1)) + " " + kind;
        if (e.contains("step")) text += " at step " + std::to_string(e["step"].get<int>());
        // dump() quotes the value and escapes control characters, so a line break shows as \r\n in
        // the message, as in: conn 0 failed at step 2: expected "A1\r\n", got "A2\r\n".
        if (e.contains("expected")) text += ": expected " + e["expected"].dump();
        if (e.contains("got")) text += ", got " + e["got"].dump();
        if (e.contains("text")) text += ": " + e["text"].get<std::string>();
        if (e.contains("bytes")) text += ": " + e["bytes"].dump();
        out.push_back(text);
    }
    return out;
}

SplitProxy::SplitProxy(ProxyOptions o) {
    std::vector<std::string> args{"--target-host", o.target_host, "--target-port", std::to_string(o.target_port),
                                  "--chunk", std::to_string(o.chunk), "--delay-ms", std::to_string(o.delay.count())};
    if (o.split_upstream) args.push_back("--split-upstream");
    // These limits are passed whenever they are set, so 0 is a real value and differs from leaving
    // the option out.
    if (o.stall_after) args.insert(args.end(), {"--stall-after", std::to_string(*o.stall_after)});
    if (o.cut_after) args.insert(args.end(), {"--cut-after", std::to_string(*o.cut_after)});
    // The bytes may hold a colon, which separates the parts of an argument, or a NUL, which would
    // end it. As hex, "A:" becomes "413a".
    auto hex = [](std::string_view bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char b : bytes) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    };
    if (o.cut_at_line) {
        if (o.cut_at_line->text.empty() || o.cut_at_line->count == 0)
            throw std::invalid_argument("harness: a line cut needs a text and a count");
        // The parts are text, count and offset: "OK" with count 2 and offset 0 gives "4f4b:2:0".
        args.insert(args.end(), {"--cut-at-line", hex(o.cut_at_line->text) + ":" + std::to_string(o.cut_at_line->count) +
                                                      ":" + std::to_string(o.cut_at_line->offset)});
    }
    // Each pair becomes an argument of its own, in the given order. The replacement may be empty,
    // which leaves nothing after the colon, but an empty search text is refused.
    for (const auto& [from, to] : o.rewrite) {
        if (from.empty()) throw std::invalid_argument("harness: a rewrite needs bytes to replace");
        args.insert(args.end(), {"--rewrite", hex(from) + ":" + hex(to)});
    }
    proc_ = std::make_unique<ScriptProcess>("split_proxy.py", args);
    host_ = proc_->info().at("host").get<std::string>();
    port_ = proc_->info().at("port").get<std::uint16_t>();
}

std::size_t SplitProxy::connections() const { return count_accepted(proc_->dir()); }

std::string SplitProxy::to_client(std::size_t conn) const {
    return read_file(proc_->dir() + "/conn-" + std::to_string(conn) + ".to_client");
}

std::string SplitProxy::to_server(std::size_t conn) const {
    return read_file(proc_->dir() + "/conn-" + std::to_string(conn) + ".to_server");
}

}  // namespace velomir_harness
