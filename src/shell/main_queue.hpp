#pragma once
// Work handed to the GTK main thread from any thread, run there in the order it was posted.

#include <deque>
#include <functional>
#include <mutex>

#include <glib.h>

namespace pelora_lib::shell {

class MainQueue {
public:
    // Called on the main thread itself, the work runs at once unless a drain is under way, in which case
    // it joins the end of the queue: order is kept either way.
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(work));
            if (scheduled_) return;
            scheduled_ = true;
        }
        g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
    }

private:
    static gboolean drain(gpointer self) {
        auto* q = static_cast<MainQueue*>(self);
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(q->mu_);
                if (q->queue_.empty()) {
                    q->scheduled_ = false;
                    return G_SOURCE_REMOVE;
                }
                work = std::move(q->queue_.front());
                q->queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
};

}  // namespace pelora_lib::shell
