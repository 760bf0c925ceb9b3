// The SMTP submission server of the harness and its spool of received messages.
#include "harness.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace velomir_harness {

SmtpServer::SmtpServer(SmtpOptions o) {
    std::vector<std::string> args{"--ca-dir", test_ca().dir, "--size-limit", std::to_string(o.size_limit)};
    for (const auto& [name, password] : o.users) args.insert(args.end(), {"--user", name + ":" + password});
    if (!o.require_starttls) args.push_back("--no-require-starttls");
    proc_ = std::make_unique<ScriptProcess>("smtp_server.py", args);
    host_ = proc_->info().at("host").get<std::string>();
    port_ = proc_->info().at("port").get<std::uint16_t>();
    tls_port_ = proc_->info().at("tls_port").get<std::uint16_t>();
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
        auto j = nlohmann::json::parse(read_file(m), nullptr, false);
        if (j.is_discarded()) continue;
        SmtpMessage msg;
        msg.mail_from = j.value("mail_from", "");
        msg.rcpt_to = j.value("rcpt_to", std::vector<std::string>{});
        if (j.contains("auth_user") && j["auth_user"].is_string()) msg.auth_user = j["auth_user"].get<std::string>();
        msg.tls = j.value("tls", false);
        msg.data = read_file(m.substr(0, m.size() - 5) + ".eml");
        out.push_back(std::move(msg));
    }
    return out;
}

bool SmtpServer::wait_messages(std::size_t n, Millis limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (messages().size() < n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace velomir_harness
