#pragma once
// A Shell that records what the application asks of the desktop, for tests without a display, and
// answers dialogs from a script. Header-only, so the support library needs no sources of its own.

#include <deque>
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

    // Scripted answers; an exhausted script answers "cancelled" (false for a message box).
    std::deque<std::optional<std::vector<std::string>>> open_answers;
    std::deque<std::optional<std::string>> save_answers;
    std::deque<bool> box_answers;
    Folder data_dir{std::filesystem::path("/tmp/velomir-test-data")};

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
    std::vector<std::string> opened_urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    std::vector<std::pair<std::string, std::string>> notifications() const {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    // The options of every save dialog asked for, in order.
    std::vector<pelora_lib::shell::FileDialogOptions> save_requests() const {
        std::lock_guard lock(mutex_);
        return save_requests_;
    }
    std::optional<std::int64_t> badge() const {
        std::lock_guard lock(mutex_);
        return badge_;
    }

    bool has_window(std::string_view label) const override {
        std::lock_guard lock(mutex_);
        return open_.count(std::string(label)) > 0;
    }
    std::vector<std::string> window_labels() const override {
        std::lock_guard lock(mutex_);
        return {open_.begin(), open_.end()};
    }
    void open_window(pelora_lib::shell::WindowSpec spec, pelora_lib::shell::DoneCallback done) override {
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex_);
            if (!open_.insert(spec.label).second) error = "a window with the label `" + spec.label + "` already exists";
        }
        if (done) done(error);
    }
    void close_window(std::string_view label) override { close(std::string(label)); }
    void focus_window(std::string_view) override {}
    void set_window_title(std::string_view, std::string_view) override {}
    void open_files_dialog(pelora_lib::shell::FileDialogOptions, pelora_lib::shell::OpenFilesCallback done) override {
        std::optional<std::vector<std::string>> a;
        pop(open_answers, a);
        done(std::move(a));
    }
    void save_file_dialog(pelora_lib::shell::FileDialogOptions options,
                          pelora_lib::shell::SaveFileCallback done) override {
        {
            std::lock_guard lock(mutex_);
            save_requests_.push_back(std::move(options));
        }
        std::optional<std::string> a;
        pop(save_answers, a);
        done(std::move(a));
    }
    void message_box(pelora_lib::shell::MessageBoxOptions, pelora_lib::shell::MessageBoxCallback done) override {
        bool a = false;
        pop(box_answers, a);
        done(a);
    }
    bool open_url(std::string_view url) override {
        std::lock_guard lock(mutex_);
        urls_.emplace_back(url);
        return true;
    }
    void open_path(std::string_view) override {}
    void reveal_path(std::string_view) override {}
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        notes_.emplace_back(std::string(title), std::string(body));
    }
    void set_badge(std::optional<std::int64_t> count) override {
        std::lock_guard lock(mutex_);
        badge_ = count;
    }
    Folder app_data_dir() const override { return data_dir; }

private:
    template <class T>
    void pop(std::deque<T>& q, T& out) {
        std::lock_guard lock(mutex_);
        if (q.empty()) return;
        out = std::move(q.front());
        q.pop_front();
    }

    mutable std::mutex mutex_;
    std::set<std::string> open_;
    std::vector<Emitted> emitted_;
    std::vector<std::string> urls_;
    std::vector<std::pair<std::string, std::string>> notes_;
    std::vector<pelora_lib::shell::FileDialogOptions> save_requests_;
    std::optional<std::int64_t> badge_;
};

// Records the one answer of an invocation.
class RecordingResponder : public pelora_lib::shell::Responder {
public:
    int calls = 0;
    bool ok = false;
    std::string text;  // the answer's JSON text, as the page receives it
    // The answer read back (null before any answer).
    nlohmann::ordered_json value() const { return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(text); }

    void resolve(pelora_lib::shell::JsonText answer) override {
        ++calls;
        ok = true;
        text = std::move(answer.text);
    }
    void reject(pelora_lib::shell::JsonText error) override {
        ++calls;
        ok = false;
        text = std::move(error.text);
    }
};

}  // namespace pelora_test
