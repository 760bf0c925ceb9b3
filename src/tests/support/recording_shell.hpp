#pragma once
// A Shell that records what the application emits, for tests without a display.
// Header-only, so the support library needs no sources of its own.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace pelora_test {

class RecordingShell : public pelora_lib::shell::Shell {
public:
    struct Emitted {
        std::string label;
        std::string event;
        std::string payload;  // compact JSON text, as the page would receive it
    };

    explicit RecordingShell(std::set<std::string> open_labels = {"main"}) : open_(std::move(open_labels)) {}

    bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        if (!open_.count(std::string(label))) return false;
        emitted_.push_back({std::string(label), std::string(event),
                            payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
        return true;
    }

    void open(const std::string& label) {
        std::lock_guard lock(mutex_);
        open_.insert(label);
    }
    void close(const std::string& label) {
        std::lock_guard lock(mutex_);
        open_.erase(label);
    }
    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> open_;
    std::vector<Emitted> emitted_;
};

}  // namespace pelora_test
