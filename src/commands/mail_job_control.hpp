#pragma once
// Whether an import or export runs, and whether the user asked it to stop.

#include <atomic>
#include <string_view>

namespace pelora_lib {

struct MailJobControl {
    static constexpr std::string_view state_key = "job";
    std::atomic<bool> running{false};
    std::atomic<bool> cancel_requested{false};
};

}  // namespace pelora_lib
