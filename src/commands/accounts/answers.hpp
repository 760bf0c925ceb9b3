#pragma once
// What the account commands answer besides their records.

#include "errors/command_error.hpp"

namespace pelora_lib::commands {

// Every account-service request needs the configured client.
inline CommandError no_service_error() { return command_error("server", "the account service is not configured"); }

}  // namespace pelora_lib::commands
