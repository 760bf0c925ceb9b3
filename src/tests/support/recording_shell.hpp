#pragma once
// A Shell that records what commands ask of the desktop and answers dialogs from a script.

#include <deque>
#include <mutex>
#include <set>

#include "shell/shell.hpp"

namespace pelora_lib::testing {

class RecordingShell : public shell::Shell {
public:
    struct Event {
        std::string label, event;
        nlohmann::json payload;
    };
    std::mutex mu;
    std::set<std::string, std::less<>> labels{"main"};
    std::vector<Event> events;
    std::vector<std::string> opened_urls, notifications;
    std::deque<std::optional<std::vector<std::string>>> open_answers;
    std::deque<std::optional<std::string>> save_answers;
    std::deque<bool> box_answers;
    std::optional<std::int64_t> badge;
    Folder data_dir{"/tmp/velomir-test-data", {}};

    bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mu);
        if (!labels.count(label)) return false;
        events.push_back({std::string(label), std::string(event), payload});
        return true;
    }
    bool has_window(std::string_view label) const override { return labels.count(label) > 0; }
    std::vector<std::string> window_labels() const override { return {labels.begin(), labels.end()}; }
    void open_window(shell::WindowSpec spec, shell::DoneCallback done) override {
        std::optional<std::string> error;
        {
            std::lock_guard lock(mu);
            if (!labels.insert(spec.label).second) error = "a window with the label `" + spec.label + "` already exists";
        }
        if (done) done(error);
    }
    void close_window(std::string_view label) override {
        std::lock_guard lock(mu);
        labels.erase(std::string(label));
    }
    void focus_window(std::string_view) override {}
    void set_window_title(std::string_view, std::string_view) override {}
    // An exhausted script answers "cancelled".
    void open_files_dialog(shell::FileDialogOptions, shell::OpenFilesCallback done) override {
        std::optional<std::vector<std::string>> a;
        pop(open_answers, a);
        done(std::move(a));
    }
    void save_file_dialog(shell::FileDialogOptions, shell::SaveFileCallback done) override {
        std::optional<std::string> a;
        pop(save_answers, a);
        done(std::move(a));
    }
    void message_box(shell::MessageBoxOptions, shell::MessageBoxCallback done) override {
        bool a = false;
        pop(box_answers, a);
        done(a);
    }
    bool open_url(std::string_view url) override {
        std::lock_guard lock(mu);
        opened_urls.emplace_back(url);
        return true;
    }
    void open_path(std::string_view) override {}
    void reveal_path(std::string_view) override {}
    void notify(std::string_view title, std::string_view) override {
        std::lock_guard lock(mu);
        notifications.emplace_back(title);
    }
    void set_badge(std::optional<std::int64_t> count) override { badge = count; }
    Folder app_data_dir() const override { return data_dir; }

private:
    template <class T>
    void pop(std::deque<T>& q, T& out) {
        std::lock_guard lock(mu);
        if (q.empty()) return;
        out = std::move(q.front());
        q.pop_front();
    }
};

// Records the one answer of an invocation.
class RecordingResponder : public shell::Responder {
public:
    int calls = 0;
    bool ok = false;
    nlohmann::json value;
    void resolve(const nlohmann::json& v) override {
        ++calls;
        ok = true;
        value = v;
    }
    void reject(const nlohmann::json& e) override {
        ++calls;
        ok = false;
        value = e;
    }
};

}  // namespace pelora_lib::testing
