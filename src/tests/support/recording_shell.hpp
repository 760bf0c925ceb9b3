#pragma once
// A Shell that records what the application asks of the desktop, for tests without a display, and
// answers dialogs from a script. Header-only, so the support library needs no sources of its own.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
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

    bool emit_text(std::string_view label, std::string_view event, pelora_lib::shell::JsonText payload) override {
        std::lock_guard lock(mutex_);
        if (!open_.count(std::string(label))) return false;
        emitted_.push_back({std::string(label), std::string(event), std::move(payload.text)});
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
    // The options of every open dialog asked for, in order.
    std::vector<pelora_lib::shell::FileDialogOptions> open_requests() const {
        std::lock_guard lock(mutex_);
        return open_requests_;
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
            if (open_window_error) error = std::exchange(open_window_error, std::nullopt);
            else if (!open_.insert(spec.label).second) error = "a window with the label `" + spec.label + "` already exists";
            else {
                states_[spec.label] = WindowState{false, spec.visible, spec.focus, spec.title};
                windows_.push_back(spec);
            }
        }
        if (done) done(error);
    }
    // The shell's text for the next window that cannot be built.
    std::optional<std::string> open_window_error;
    // Destroys the window: its destroyed handler runs, as the desktop's would.
    void close_window(std::string_view label, pelora_lib::shell::DoneCallback done = {}) override {
        std::function<void()> destroyed;
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex_);
            error = window_op("close", label, "");
            if (!error) {
                open_.erase(std::string(label));
                states_.erase(std::string(label));
                for (auto& w : windows_)
                    if (w.label == label && w.on_destroyed) destroyed = std::exchange(w.on_destroyed, nullptr);
            }
        }
        if (destroyed) destroyed();
        if (done) done(error);
    }

    // What the desktop shows of a window.
    struct WindowState {
        bool minimised = false;
        bool visible = true;
        bool focused = false;
        std::string title;
    };
    struct WindowOp {
        std::string op;  // "close", "focus", "title", "restore", "show"
        std::string label;
        std::string arg;  // the title
        bool operator==(const WindowOp&) const = default;
    };
    // The shell's text for the next operation of that name; it then changes nothing.
    std::map<std::string, std::string> fail_next_op;
    // Every window operation asked for, carried out or failed, in order.
    std::vector<WindowOp> window_ops() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }
    std::optional<WindowState> window_state(const std::string& label) const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(label);
        if (it == states_.end()) return std::nullopt;
        return it->second;
    }
    // As the user would: the window goes to the task bar.
    void minimise(const std::string& label) {
        std::lock_guard lock(mutex_);
        auto& st = states_[label];
        st.minimised = true;
        st.focused = false;
    }
    void focus_window(std::string_view label, pelora_lib::shell::DoneCallback done = {}) override {
        change(label, "focus", "", std::move(done), [](WindowState& st) { st.focused = true; });
    }
    void set_window_title(std::string_view label, std::string_view title,
                          pelora_lib::shell::DoneCallback done = {}) override {
        change(label, "title", title, std::move(done), [t = std::string(title)](WindowState& st) { st.title = t; });
    }
    void restore_window(std::string_view label, pelora_lib::shell::DoneCallback done) override {
        change(label, "restore", "", std::move(done), [](WindowState& st) { st.minimised = false; });
    }
    void show_window(std::string_view label, pelora_lib::shell::DoneCallback done) override {
        change(label, "show", "", std::move(done), [](WindowState& st) { st.visible = true; });
    }
    // Every window opened through open_window, in order, with its handlers.
    std::vector<pelora_lib::shell::WindowSpec> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    void print_page(std::string_view label, pelora_lib::shell::DoneCallback done) override {
        {
            std::lock_guard lock(mutex_);
            printed_.emplace_back(label);
        }
        if (done) done(std::nullopt);
    }
    std::vector<std::string> printed() const {
        std::lock_guard lock(mutex_);
        return printed_;
    }
    void open_files_dialog(pelora_lib::shell::FileDialogOptions options,
                           pelora_lib::shell::OpenFilesCallback done) override {
        {
            std::lock_guard lock(mutex_);
            open_requests_.push_back(std::move(options));
        }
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
    void message_box(pelora_lib::shell::MessageBoxOptions options, pelora_lib::shell::MessageBoxCallback done) override {
        {
            std::lock_guard lock(mutex_);
            boxes_.push_back(std::move(options));
        }
        bool a = false;
        pop(box_answers, a);
        done(a);
    }
    bool open_url(std::string_view url) override {
        std::lock_guard lock(mutex_);
        urls_.emplace_back(url);
        return true;
    }
    // The opener's answer for the next path: nullopt starts the application.
    std::optional<std::string> open_path_error;
    void open_path(std::string_view path, pelora_lib::shell::DoneCallback done) override {
        {
            std::lock_guard lock(mutex_);
            paths_.emplace_back(path);
        }
        if (done) done(open_path_error);
    }
    std::vector<std::string> opened_paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    // The message boxes asked for, in order.
    std::vector<pelora_lib::shell::MessageBoxOptions> boxes() const {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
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
    // Records the operation; the shell's text when it fails (lock held).
    std::optional<std::string> window_op(const std::string& op, std::string_view label, std::string_view arg) {
        ops_.push_back({op, std::string(label), std::string(arg)});
        if (auto it = fail_next_op.find(op); it != fail_next_op.end()) {
            std::string text = it->second;
            fail_next_op.erase(it);
            return text;
        }
        if (!open_.count(std::string(label))) return "there is no window with the label `" + std::string(label) + "`";
        return std::nullopt;
    }
    template <class F>
    void change(std::string_view label, const std::string& op, std::string_view arg,
                pelora_lib::shell::DoneCallback done, F apply) {
        std::optional<std::string> error;
        {
            std::lock_guard lock(mutex_);
            error = window_op(op, label, arg);
            if (!error) apply(states_[std::string(label)]);
        }
        if (done) done(error);
    }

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
    std::vector<pelora_lib::shell::FileDialogOptions> open_requests_;
    std::vector<pelora_lib::shell::WindowSpec> windows_;
    std::map<std::string, WindowState> states_;
    std::vector<WindowOp> ops_;
    std::vector<std::string> printed_;
    std::vector<std::string> paths_;
    std::vector<pelora_lib::shell::MessageBoxOptions> boxes_;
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
