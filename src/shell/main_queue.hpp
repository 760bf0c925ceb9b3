#pragma once
// Work handed to the GTK main thread from any thread, run there in the order it was posted.
// The queue lives as long as the shell (the whole process).

#include <deque>
#include <functional>
#include <mutex>

#include <glib.h>

namespace pelora_lib::shell {

class MainQueue {
public:
    // Always through an idle source of the default context: g_main_context_invoke_full would run the work
    // at once on a thread that manages to acquire the context (a worker, while the loop is not running)
    // or on the owner in the middle of a callback, out of order.
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(work));
            if (scheduled_) return;
            scheduled_ = true;
        }
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &MainQueue::drain, this, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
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
