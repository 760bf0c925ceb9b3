#pragma once
// Whether an import or export runs, and whether the user asked it to stop.

#include <atomic>

namespace pelora_lib {

struct MailJobControl {
    std::atomic<bool> running{false};
    std::atomic<bool> cancel_requested{false};
};

}  // namespace pelora_lib
