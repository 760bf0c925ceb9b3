// The private keyring of a test process and the helpers that seed and read it.
#include "harness.hpp"

#include <cstdlib>
#include <stdexcept>

#include <libsecret/secret.h>

namespace velomir_harness {
namespace {

// env sets the address for the child alone, so the tool reaches this object's bus even when
// another Keyring has changed the process's variable since.
std::vector<std::string> secret_tool(const std::string& address, std::vector<std::string> args) {
    std::vector<std::string> argv{"env", "DBUS_SESSION_BUS_ADDRESS=" + address, "secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

// The script starts before the environment is touched: if it fails to start, the variable keeps
// its old value.
Keyring::Keyring() {
    proc_ = std::make_unique<ScriptProcess>("keyring.py", std::vector<std::string>{});
    address_ = proc_->info().at("address").get<std::string>();
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

// This body runs before proc_ is destroyed, so the variable stops naming the bus before the bus
// ends. Nested keyrings must go in reverse order of creation, or an older address comes back.
Keyring::~Keyring() {
    if (previous_)
        setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

Keyring& Keyring::shared() {
    harness_root();
    // deliberately leaked: stopping the bus while GLib holds a connection to it would end the process
    static Keyring* k = new Keyring();
    return *k;
}

// The secret goes through stdin and so stays out of the process list. Attributes become
// alternating words: {"service","imap"} is passed as "service imap".
void Keyring::store(const std::string& label, const std::map<std::string, std::string>& attributes,
                    const std::string& secret) {
    std::vector<std::string> args{"store", "--label=" + label};
    for (const auto& [k, v] : attributes) args.insert(args.end(), {k, v});
    auto r = run(secret_tool(address_, args), secret);
    if (r.status != 0) throw std::runtime_error("harness: secret-tool store failed: " + r.err);
}

std::optional<std::string> Keyring::lookup(const std::map<std::string, std::string>& attributes) {
    std::vector<std::string> args{"lookup"};
    for (const auto& [k, v] : attributes) args.insert(args.end(), {k, v});
    auto r = run(secret_tool(address_, args));
    // Every non-zero status counts as "not found", including 127 when the program could not be
    // executed.
    if (r.status != 0) return std::nullopt;
    return r.out;
}

// The table borrows the map's strings and has no free functions, so attributes must stay unchanged
// until the lookup returns.
std::optional<std::string> Keyring::lookup_in_process(const std::map<std::string, std::string>& attributes) {
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [k, v] : attributes)
        g_hash_table_insert(attrs, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
    // libsecret refuses attributes its schema does not name: declare exactly the ones asked for
    SecretSchema schema{};
    schema.name = "velomir.harness.Any";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    std::size_t i = 0;
    for (const auto& [k, v] : attributes) {
        // The last slot stays zeroed because a null name ends the list; with libsecret's 32 slots
        // that leaves room for 31 names.
        if (i + 1 >= G_N_ELEMENTS(schema.attributes)) break;
        schema.attributes[i++] = {k.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    GError* error = nullptr;
    gchar* pw = secret_password_lookupv_sync(&schema, attrs, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("harness: libsecret lookup failed: " + text);
    }
    // Null without an error means that no item matched.
    if (!pw) return std::nullopt;
    std::string out = pw;
    secret_password_free(pw);
    return out;
}

}  // namespace velomir_harness
