#pragma once
// A responder that a test thread waits on while the command runs on the run time's workers.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace pelora_test {

class WaitingResponder : public pelora_lib::shell::Responder {
public:
    void resolve(pelora_lib::shell::JsonText v) override { set(true, nlohmann::ordered_json::parse(v.text)); }
    void reject(pelora_lib::shell::JsonText e) override { set(false, nlohmann::ordered_json::parse(e.text)); }
    // {ok, answer}; {false, "no answer"} when none came within the limit. Answering twice fails the test.
    std::pair<bool, nlohmann::ordered_json> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return calls_ > 0; })) return {false, "no answer"};
        EXPECT_EQ(calls_, 1);
        return {ok_, value_};
    }

private:
    void set(bool ok, const nlohmann::ordered_json& v) {
        std::lock_guard lock(mu_);
        ++calls_;
        ok_ = ok;
        value_ = v;
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    int calls_ = 0;
    bool ok_ = false;
    nlohmann::ordered_json value_;
};

}  // namespace pelora_test
