#pragma once
// A blocking call (libcurl, libsecret, file reads) on the blocking pool, resumed on the caller's executor.

#include <functional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/async/on_pool.hpp"

namespace pelora_lib {

template <class R>
asio::awaitable<R> run_blocking(asio::any_io_executor pool, std::function<R()> call) {
    return kavrin_core::async::run_on_pool<R>(std::move(pool), std::move(call));
}

}  // namespace pelora_lib
