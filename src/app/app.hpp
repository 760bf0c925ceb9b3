#pragma once
// The application handle every command and background task receives: the shell, the run time's
// executors and the registry of managed state.

#include <asio/any_io_executor.hpp>

#include "app/state_registry.hpp"
#include "shell/shell.hpp"

namespace pelora_lib {

struct App {
    shell::Shell& shell;
    asio::any_io_executor runtime;   // commands and background tasks
    asio::any_io_executor blocking;  // work that blocks
    StateRegistry states;
};

}  // namespace pelora_lib
