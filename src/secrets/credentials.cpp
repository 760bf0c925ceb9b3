/*
 * Keeps account passwords in the desktop's Secret Service through libsecret and carries entries
 * from older service names over to the current one. The free functions lower-case the address and
 * talk to a SecretBackend, whose libsecret version turns each GError into a CredentialFailure. A
 * failure with missing set means there is no entry, and it steers read_password on to the older
 * names; other failures end the read. Nothing is cached, so each call goes to the store again.
 */
#include "secrets/credentials.hpp"

#include <libsecret/secret.h>

#include "base/log.hpp"
#include "base/text.hpp"

namespace pelora_lib {

namespace {

// Built once, on first use, and handed out by address to the lookup, store and clear calls. The
// null name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "app.velomir.client.Password",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes ownership of the error: the message is copied before the free, so the caller must not
// touch the pointer again. A null error or message still gives a text, and missing stays false.
CredentialFailure take_error(GError* error) {
    CredentialFailure f{false, error != nullptr && error->message != nullptr ? error->message : "credential store failure"};
    if (error != nullptr) g_error_free(error);
    return f;
}

class LibsecretBackend final : public SecretBackend {
public:
    LookupResult lookup(std::string_view service, std::string_view user) override {
        const std::string svc(service), usr(user);
        GError* error = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(), "username",
                                                usr.c_str(), nullptr);
        // The error is tested first because a null password alone means that no entry matched, not
        // that the store failed.
        if (error != nullptr) {
            if (pw != nullptr) secret_password_free(pw);
            return {std::nullopt, take_error(error)};
        }
        if (pw == nullptr) return {std::nullopt, CredentialFailure{true, {}}};
        std::string out(pw);
        secret_password_free(pw);  // wipes the library's copy
        return {std::move(out), std::nullopt};
    }

    std::optional<CredentialFailure> store(std::string_view service, std::string_view user,
                                           std::string_view password) override {
        const std::string svc(service), usr(user), pw(password);
        const std::string label = "Velomir password for " + usr;
        GError* error = nullptr;
        const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(),
                                                       nullptr, &error, "service", svc.c_str(), "username",
                                                       usr.c_str(), nullptr);
        // Either sign of failure counts; take_error copes with a false result that brings no
        // GError.
        if (!ok || error != nullptr) return take_error(error);
        return std::nullopt;
    }

    std::optional<CredentialFailure> clear(std::string_view service, std::string_view user) override {
        const std::string svc(service), usr(user);
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(),
                                                            "username", usr.c_str(), nullptr);
        if (error != nullptr) return take_error(error);
        // False without an error means that nothing matched, which is reported as a missing entry.
        if (!removed) return CredentialFailure{true, {}};
        return std::nullopt;
    }
};

}  // namespace

std::shared_ptr<SecretBackend> secret_service_backend() { return std::make_shared<LibsecretBackend>(); }

CommandError missing_password_error(const CredentialFailure& failure) {
    if (failure.missing) return command_error("auth", "No saved password for this account");
    return command_error_fmt("keychain", failure.text);
}

// With an entry only under "Ornik", "Velomir" and "Pelora" answer missing, "Ornik" gives the
// password, it is stored under "Velomir", and then both older entries are cleared.
CommandResult<std::string> read_password(SecretBackend& backend, std::string_view email) {
    const std::string user = kavrin_core::text::unicode_lowercase(email);
    auto current = backend.lookup(keychain_service, user);
    if (current.password) return std::move(*current.password);
    // A store that failed must not look like an absent password, so the older names are tried only
    // after a plain miss.
    if (!current.failure->missing) return missing_password_error(*current.failure);

    for (std::string_view legacy : legacy_keychain_services) {
        auto found = backend.lookup(legacy, user);
        if (!found.password) {
            if (found.failure->missing) continue;
            return missing_password_error(*found.failure);
        }
        // The older entries go only once the new one is stored. If storing fails, the password is
        // still returned and the next read tries the move again.
        if (auto failed = backend.store(keychain_service, user, *found.password)) {
            KC_LOG(Level::Warn, "pelora_lib::secrets", "could not move a saved password to the {} keychain service: {}",
                   keychain_service, failed->text);
        } else {
            for (std::string_view old : legacy_keychain_services) (void)backend.clear(old, user);
        }
        return std::move(*found.password);
    }
    return missing_password_error(CredentialFailure{true, {}});
}

// Older entries may remain, but read_password asks for the current name first, so the new password
// wins.
CommandResult<void> save_password(SecretBackend& backend, std::string_view email, std::string_view password) {
    if (auto failed = backend.store(keychain_service, kavrin_core::text::unicode_lowercase(email), password))
        return missing_password_error(*failed);
    return {};
}

void delete_password(SecretBackend& backend, std::string_view email) {
    const std::string user = kavrin_core::text::unicode_lowercase(email);
    (void)backend.clear(keychain_service, user);
    // An older entry left behind would be found by the next read_password and moved back to the
    // current name.
    for (std::string_view old : legacy_keychain_services) (void)backend.clear(old, user);
}

}  // namespace pelora_lib
