// The SMTP submission server of the harness and its spool of received messages.
#include "harness.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace velomir_harness {

// Starts smtp_server.py with its options as command-line flags, takes the host and ports from the
// information the process reports, and then observes it only through files in its directory.
// Session logs become transcripts, and spool entries become messages. Nothing is cached: each call
// scans the directory again, and the wait methods repeat that scan every 10 ms until their
// condition holds or the time runs out.
SmtpServer::SmtpServer(SmtpOptions o) {
    std::vector<std::string> args{"--ca-dir", test_ca().dir, "--size-limit", std::to_string(o.size_limit)};
    for (const auto& [name, password] : o.users) args.insert(args.end(), {"--user", name + ":" + password});
    if (!o.require_starttls) args.push_back("--no-require-starttls");
    args.insert(args.end(), {"--size", o.size, "--auth-mechanisms", o.auth_mechanisms});
    if (!o.eight_bit_mime) args.push_back("--no-8bitmime");
    if (!o.smtputf8) args.push_back("--no-smtputf8");
    if (o.plain_auth) args.push_back("--plain-auth");
    if (!o.starttls) args.push_back("--no-starttls");
    if (!o.auth_required) args.push_back("--no-auth");
    for (const auto& [step, reply] : o.fail) args.insert(args.end(), {"--fail", step + "=" + reply});
    for (const auto& step : o.stall) args.insert(args.end(), {"--stall", step});
    proc_ = std::make_unique<ScriptProcess>("smtp_server.py", args);
    host_ = proc_->info().at("host").get<std::string>();
    port_ = proc_->info().at("port").get<std::uint16_t>();
    tls_port_ = proc_->info().at("tls_port").get<std::uint16_t>();
    silent_port_ = proc_->info().at("silent_port").get<std::uint16_t>();
}

std::vector<std::string> SmtpServer::transcripts() const {
    namespace fs = std::filesystem;
    std::vector<std::string> logs;
    std::error_code ec;
    // With an error_code, a directory that cannot be opened gives an empty loop instead of an
    // exception, so the result is simply empty.
    for (const auto& e : fs::directory_iterator(proc_->dir() + "/sessions", ec))
        if (e.path().extension() == ".log") logs.push_back(e.path().string());
    // Sorting by file name fixes the order, and wait_transcript() uses the position in it as the
    // connection number, from 0.
    std::sort(logs.begin(), logs.end());
    std::vector<std::string> out;
    for (const auto& l : logs) out.push_back(read_file(l));
    return out;
}

std::string SmtpServer::wait_transcript(std::size_t conn, Millis limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto all = transcripts();
        // A log counts as finished only once it holds the closing line, so a caller does not get a
        // session that is still being written. On time-out the result is an empty string, even if
        // a partial log exists.
        if (conn < all.size() && all[conn].find("-: closed\n") != std::string::npos) return all[conn];
        if (std::chrono::steady_clock::now() >= deadline) return "";
        std::this_thread::sleep_for(10ms);
    }
}

std::vector<SmtpMessage> SmtpServer::messages() const {
    namespace fs = std::filesystem;
    std::vector<std::string> metas;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(proc_->dir() + "/spool", ec))
        if (e.path().extension() == ".json") metas.push_back(e.path().string());
    std::sort(metas.begin(), metas.end());
    std::vector<SmtpMessage> out;
    for (const auto& m : metas) {
        // The last argument turns off exceptions: a file caught half written yields a discarded
        // value and is skipped, and a later call can pick it up.
        auto j = nlohmann::json::parse(read_file(m), nullptr, false);
        if (j.is_discarded()) continue;
        SmtpMessage msg;
        msg.mail_from = j.value("mail_from", "");
        msg.rcpt_to = j.value("rcpt_to", std::vector<std::string>{});
        msg.mail_options = j.value("mail_options", std::vector<std::string>{});
        // value() would throw on a null here, so the type is checked first and auth_user keeps its
        // default when no string is given.
        if (j.contains("auth_user") && j["auth_user"].is_string()) msg.auth_user = j["auth_user"].get<std::string>();
        msg.tls = j.value("tls", false);
        // Removes the 5 characters of ".json" to reach the sibling files: 0001.json leads to
        // 0001.eml and 0001.wire.
        msg.data = read_file(m.substr(0, m.size() - 5) + ".eml");
        msg.wire = read_file(m.substr(0, m.size() - 5) + ".wire");
        out.push_back(std::move(msg));
    }
    return out;
}

bool SmtpServer::wait_messages(std::size_t n, Millis limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Waits for at least n messages in total since the server started, not n new ones. The spool
    // is checked before the clock, so a zero limit still gets one look and n = 0 succeeds at once.
    while (messages().size() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace velomir_harness
