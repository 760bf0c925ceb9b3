#pragma once
// Start-up failures and failures of the set-up hook end the process with status 101 after one report
// on standard error (thread, source location, message). Nothing is cleaned up: other threads may run.

#include <cstdio>
#include <source_location>
#include <string_view>

#include <unistd.h>

namespace pelora_lib::shell {

[[noreturn]] inline void fatal_exit(std::string_view message,
                                    std::source_location where = std::source_location::current()) {
    std::fflush(stdout);
    std::fprintf(stderr, "thread 'main' failed at %s:%u:\n%.*s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    _exit(101);
}

}  // namespace pelora_lib::shell
