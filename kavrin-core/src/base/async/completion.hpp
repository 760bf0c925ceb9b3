#pragma once
// Awaiting work that another thread finishes and reports through a callback (a dialog the GUI
// thread answers, say): the callback may run on any thread, once; the awaiting coroutine resumes on
// its own executor, never inside the callback.
//
//   auto chosen = co_await await_completion<std::optional<std::string>>([&](auto done) {
//       shell.save_file_dialog(options, std::move(done));
//   });

#include <memory>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace kavrin_core::async {

// start(done) hands `done` (callable once with a T) to whoever finishes the work.
template <class T, class Start>
asio::awaitable<T> await_completion(Start start) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [start = std::move(start)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            start([shared, executor](T value) mutable {
                asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
            });
        },
        asio::use_awaitable);
}

}  // namespace kavrin_core::async
