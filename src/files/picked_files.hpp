#pragma once
// What the user chose in this process's own dialogs, so that a path the page sends back is read only
// when one of those dialogs handed out exactly that text.
//
// PickedFiles: the picture and the mail-file dialogs, one instance each (two types, so the managed
// state keeps them apart). An entry lives 600 s from its dialog; nothing runs on a timer, every
// operation prunes first. ChosenAttachments: the attachment dialog's paths, for the whole process,
// since a composition may stay open for hours before it is sent.
//
// Both compare the texts byte for byte: no case folding, no normalisation, no resolution of links.
// Every operation holds the lock only for itself, never across a wait.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pelora_lib {

class PickedFiles {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::string_view state_key = "picked";
    static constexpr std::chrono::seconds lifetime{600};

    PickedFiles() = default;
    PickedFiles(const PickedFiles&) = delete;
    PickedFiles& operator=(const PickedFiles&) = delete;

    // Prunes, then records each path at `now` (a path already present gets the new instant).
    void record(const std::vector<std::string>& paths, Clock::time_point now);
    // Prunes, then answers whether the exact text was recorded; the entry stays.
    bool was_picked(std::string_view path, Clock::time_point now);
    void forget(const std::vector<std::string>& paths);
    std::size_t size() const;

    // The monotonic clock the commands read; tests give their own.
    Clock::time_point now() const;
    void set_clock(std::function<Clock::time_point()> clock);

private:
    void prune(Clock::time_point now);  // lock held

    mutable std::mutex lock_;
    std::unordered_map<std::string, Clock::time_point> picked_;
    std::function<Clock::time_point()> clock_;  // guarded by lock_; empty: the steady clock
};

// The picture dialog's memory (pick_images, read_image_file).
class PickedPictures : public PickedFiles {};
// The mail-file dialog's memory (pick_mail_files, import_mail).
class PickedMailFiles : public PickedFiles {};

class ChosenAttachments {
public:
    void remember(const std::vector<std::string>& paths);
    bool was_chosen(std::string_view path) const;

private:
    mutable std::mutex lock_;
    std::unordered_set<std::string> chosen_;
};

}  // namespace pelora_lib
