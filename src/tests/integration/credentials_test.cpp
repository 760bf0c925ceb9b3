// The credential store against a real gnome-keyring on a private session bus.

#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

// Saves, reads, moves and deletes account passwords through the credential functions, then looks
// into the keyring directly to see which service name holds what. The tests in the Credentials
// fixture share one keyring, so each works with user names of its own. The last test needs a
// process without a Secret Service: it starts this same binary again with a flag in the
// environment, and the flag makes the fixture's tests skip and sends that test into its real body.
// The keyring has to be up before the first call that reaches libsecret, which SetUp takes care
// of.
extern char** environ;

#include <gtest/gtest.h>

#include "harness.hpp"
#include "secrets/credentials.hpp"

namespace {

using namespace pelora_lib;

// Only the presence of this variable counts; its value is not looked at.
constexpr const char* no_service_flag = "VELOMIR_TEST_NO_SECRET_SERVICE";

bool in_child() { return std::getenv(no_service_flag) != nullptr; }

velomir_harness::Keyring& keyring() { return velomir_harness::Keyring::shared(); }

// secret-tool stands for entries written by other versions of the program.
void seed(const std::string& service, const std::string& user, const std::string& password) {
    keyring().store("seed", {{"service", service}, {"username", user}}, password);
}

// nullopt means there is no such entry. The user name is looked up exactly as given, so callers
// pass the lower-cased form the store uses.
std::optional<std::string> stored(const std::string& service, const std::string& user) {
    return keyring().lookup({{"service", service}, {"username", user}});
}

class Credentials : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the child never starts a keyring.
        if (in_child()) GTEST_SKIP() << "runs only with a Secret Service";
        keyring();  // the private bus is in place before libsecret first connects
    }
    std::shared_ptr<SecretBackend> backend = secret_service_backend();
};

TEST_F(Credentials, SavedPasswordIsReadFromTheCurrentServiceAlone) {
    // The space and the non-ASCII letter check that the password comes back byte for byte.
    ASSERT_TRUE(save_password(*backend, "current@example.org", "s3cret pässword").ok());
    // Seeded after the save, so two entries with different passwords exist and the answer shows
    // which service is asked first.
    seed("Pelora", "current@example.org", "older");
    auto pw = read_password(*backend, "current@example.org");
    ASSERT_TRUE(pw.ok());
    EXPECT_EQ(*pw, "s3cret pässword");
    EXPECT_EQ(stored("Pelora", "current@example.org"), "older");  // not touched
}

TEST_F(Credentials, PasswordsUnderOlderServicesMoveToTheCurrentOne) {
    for (const std::string legacy : {"Pelora", "Ornik"}) {
        SCOPED_TRACE(legacy);
        const std::string user = "moved-" + std::to_string(legacy.size()) + "@example.org";
        seed(legacy, user, "pw-" + legacy);
        auto pw = read_password(*backend, user);
        ASSERT_TRUE(pw.ok()) << pw.error().message;
        EXPECT_EQ(*pw, "pw-" + legacy);
        // The read itself makes the move: the entry appears under the current service and is gone
        // from the older one.
        EXPECT_EQ(stored("Velomir", user), "pw-" + legacy);
        EXPECT_EQ(stored("Pelora", user), std::nullopt);
        EXPECT_EQ(stored("Ornik", user), std::nullopt);
        // A second read needs the current service only.
        EXPECT_EQ(*read_password(*backend, user), "pw-" + legacy);
    }
}

TEST_F(Credentials, MixedCaseAddressUsesTheLowerCasedEntry) {
    seed("Ornik", "änne@example.org", "umlaut");
    // Lower-casing has to cover non-ASCII letters: an ASCII-only version would leave the first
    // letter as it is and miss the seeded entry.
    auto pw = read_password(*backend, "ÄNNE@Example.ORG");
    ASSERT_TRUE(pw.ok());
    EXPECT_EQ(*pw, "umlaut");
    EXPECT_EQ(stored("Velomir", "änne@example.org"), "umlaut");
    // A third spelling, which must reach the entry that the read has just moved.
    delete_password(*backend, "Änne@EXAMPLE.org");
    EXPECT_EQ(stored("Velomir", "änne@example.org"), std::nullopt);
}

TEST_F(Credentials, MissingEverywhereIsAnAuthError) {
    auto pw = read_password(*backend, "nobody@example.org");
    ASSERT_FALSE(pw.ok());
    // A missing password has code "auth", while a store that fails has "keychain"; callers can
    // tell the two apart.
    EXPECT_EQ(pw.error(), (CommandError{"auth", "No saved password for this account"}));
}

TEST_F(Credentials, DeleteRemovesEveryServiceAndToleratesNone) {
    const std::string user = "gone@example.org";
    ASSERT_TRUE(save_password(*backend, user, "a").ok());
    seed("Pelora", user, "b");
    seed("Ornik", user, "c");
    delete_password(*backend, user);
    for (const char* svc : {"Velomir", "Pelora", "Ornik"}) EXPECT_EQ(stored(svc, user), std::nullopt) << svc;
    delete_password(*backend, user);  // nothing left: still quiet
    EXPECT_FALSE(read_password(*backend, user).ok());
}

// The keyring cannot be made to refuse one write, so this wraps the real one.
class RefusingWrites final : public SecretBackend {
public:
    explicit RefusingWrites(std::shared_ptr<SecretBackend> real) : real_(std::move(real)) {}
    LookupResult lookup(std::string_view s, std::string_view u) override { return real_->lookup(s, u); }
    // Refuses without touching the keyring, while lookup and clear still go to the real one. A
    // move therefore finds the older entry but cannot write the new one.
    std::optional<CredentialFailure> store(std::string_view, std::string_view, std::string_view) override {
        return CredentialFailure{false, "collection is read-only"};
    }
    std::optional<CredentialFailure> clear(std::string_view s, std::string_view u) override { return real_->clear(s, u); }

private:
    std::shared_ptr<SecretBackend> real_;
};

TEST_F(Credentials, RefusedMoveStillAnswersAndKeepsTheOlderEntry) {
    const std::string user = "stuck@example.org";
    seed("Ornik", user, "kept");
    RefusingWrites refusing(backend);
    auto pw = read_password(refusing, user);
    ASSERT_TRUE(pw.ok());
    EXPECT_EQ(*pw, "kept");
    // A move has to write before it clears. With the reverse order a refused write would lose the
    // only copy of the password.
    EXPECT_EQ(stored("Ornik", user), "kept");
    EXPECT_EQ(stored("Velomir", user), std::nullopt);
    // A refused write is forgiven while reading, but an explicit save must report it, with the
    // backend's own message.
    auto saved = save_password(refusing, user, "x");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), (CommandError{"keychain", "collection is read-only"}));
}

// With no Secret Service every operation fails as "keychain" and nothing is written anywhere else.
// libsecret keeps its first connection, so this runs in a child process of its own, whose session
// bus address leads nowhere.
TEST(CredentialsWithoutService, AnswersKeychainAndNeverFallsBack) {
    if (!in_child()) {
        // The link names the running binary whatever the working directory or argv[0] is.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::vector<std::string> argv = {self, "--gtest_filter=CredentialsWithoutService.*"};
        std::vector<char*> args;
        // The pointers refer into the strings of argv, which must stay unchanged until the spawn.
        // The same holds for envp and env below.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> env = {std::string(no_service_flag) + "=1",
                                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velomir-no-bus",
                                        "HOME=" + std::filesystem::temp_directory_path().string() + "/velomir-no-keyring-home"};
        for (char** e = environ; *e; ++e) {
            const std::string_view kv = *e;
            // The inherited values of the two replaced variables are dropped; with duplicates,
            // which one getenv finds would be left to chance.
            if (!kv.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !kv.starts_with("HOME=")) env.emplace_back(kv);
        }
        // Collected only after env has stopped growing, since a reallocation would leave earlier
        // pointers dangling.
        std::vector<char*> envp;
        for (auto& kv : env) envp.push_back(kv.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), envp.data()), 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The exit code has a meaning only after a normal exit; a child killed by a signal stops
        // here.
        ASSERT_TRUE(WIFEXITED(status));
        // Failed expectations in the child make its exit code nonzero, which is how they reach the
        // parent.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return;
    }
    // From here on the code runs in the child only.
    auto backend = secret_service_backend();
    auto pw = read_password(*backend, "someone@example.org");
    ASSERT_FALSE(pw.ok());
    EXPECT_EQ(pw.error().code, "keychain");
    EXPECT_FALSE(pw.error().message.empty());
    auto saved = save_password(*backend, "someone@example.org", "hunter2");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code, "keychain");
    // The error text must not carry the password that could not be saved.
    EXPECT_EQ(saved.error().message.find("hunter2"), std::string::npos);
    delete_password(*backend, "someone@example.org");
    // No keyring file or other fallback store appeared.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(std::getenv("HOME")) / ".local/share/keyrings"));
}

}  // namespace
