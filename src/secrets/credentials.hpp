#pragma once
// Account passwords live only in the Secret Service (never in the data folder, a log or an error
// text). Entries are keyed by service and the lower-cased address; passwords found under the
// older services "Pelora" and "Ornik" are moved to "Velomir" on first read.
//
// Every call here blocks on D-Bus: run it on the blocking pool (see secrets/blocking.hpp).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errors/command_error.hpp"

namespace pelora_lib {

inline constexpr std::string_view keychain_service = "Velomir";
inline constexpr std::string_view legacy_keychain_services[] = {"Pelora", "Ornik"};

// What the credential store answered when it gave no password.
struct CredentialFailure {
    bool missing = false;  // no entry; otherwise `text` says what failed
    std::string text;
};

struct LookupResult {
    std::optional<std::string> password;
    std::optional<CredentialFailure> failure;  // set when there is no password
};

// The store itself; the real one is the Secret Service, tests may refuse writes through their own.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual LookupResult lookup(std::string_view service, std::string_view user) = 0;
    // None on success.
    virtual std::optional<CredentialFailure> store(std::string_view service, std::string_view user,
                                                   std::string_view password) = 0;
    virtual std::optional<CredentialFailure> clear(std::string_view service, std::string_view user) = 0;
};

// libsecret, schema attributes "service" and "username", matched on attributes alone so that
// entries written by other tools or older versions are found. Without a session bus or a Secret
// Service every call fails; there is deliberately no fallback store.
std::shared_ptr<SecretBackend> secret_service_backend();

// {"auth", "No saved password for this account"} for a missing entry, else {"keychain", text}.
CommandError missing_password_error(const CredentialFailure& failure);

CommandResult<std::string> read_password(SecretBackend& backend, std::string_view email);
// Saves under the current service (add_account); a failure is answered by missing_password_error.
CommandResult<void> save_password(SecretBackend& backend, std::string_view email, std::string_view password);
// Current and older services; every outcome ignored.
void delete_password(SecretBackend& backend, std::string_view email);

}  // namespace pelora_lib
