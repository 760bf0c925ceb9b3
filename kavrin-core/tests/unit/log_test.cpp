/*
 * Exercises the logging path from filter text to finished line: a directive string becomes a
 * Filter, a Capture holding that filter collects the lines logged while it is in scope, and the
 * tests compare those lines with the expected text. Events enter either through the logging macros
 * or through the GLib writer, and both end up in the same captured list. The environment and the
 * installed logger are process-wide state. Environment changes are therefore undone at the end of
 * each scope, while the single install stays in force for the rest of the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <glib.h>

#include "base/log.hpp"
#include "base/log_glib.hpp"

using namespace kavrin_core::log;
using namespace std::chrono;

namespace {

// Sets or unsets an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the setenv or unsetenv below.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set, which keeps "unset" apart from "set to an empty string"
    // on restore.
    std::optional<std::string> old_;
};

// "YYYY-MM-DDTHH:MM:SS.ffffffZ LEVEL target: message\n", without escape sequences.
bool plain_line(const std::string& l) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddddddZ ";
    // The shape is 28 characters, so a line needs at least 38. Testing the length first keeps
    // back(), the indexing and the substr below within bounds.
    if (l.size() < shape.size() + 10 || l.back() != '\n' || l.find('\x1b') != std::string::npos) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (l[i] >= '0' && l[i] <= '9') : l[i] == shape[i];
        if (!ok) return false;
    }
    // Level names are padded on the left to five characters, so with the space after them they
    // fill exactly six.
    const std::string word = l.substr(shape.size(), 6);
    if (word != "TRACE " && word != "DEBUG " && word != " INFO " && word != " WARN " && word != "ERROR ") return false;
    // The "::" inside a target such as pelora_lib::store is passed over, since no space follows
    // it. The first space must then come after the colon found, which rejects a target containing
    // spaces.
    const auto colon = l.find(": ", shape.size() + 6);
    return colon != std::string::npos && l.find(' ', shape.size() + 6) > colon;
}

}  // namespace

TEST(LogFilter, DirectiveVariants) {
    struct Probe {
        Level level;
        const char* target;
        bool passes;
    };
    struct Case {
        const char* variable;  // null: unset
        std::vector<Probe> probes;
    };
    // Unset means debug for pelora_lib and info for the rest. An empty string differs from unset:
    // even errors are held back. A bare target such as "pelora_lib" opens it down to trace and
    // leaves other targets closed. Numbers work as levels, with 3 as info and 5 as trace. The
    // space after the comma in "warn, pelora_lib=debug" is enough to make that piece bad.
    const std::vector<Case> cases = {
        {nullptr,
         {{Level::Info, "pelora_lib::store", true},
          {Level::Debug, "pelora_lib::state", true},
          {Level::Trace, "pelora_lib::state", false},
          {Level::Debug, "kavrin_core::imap::conn", false},
          {Level::Info, "kavrin_core::imap::conn", true},
          {Level::Debug, "Gtk", false}}},
        {"warn",
         {{Level::Warn, "pelora_lib::store", true},
          {Level::Error, "kavrin_core::imap::conn", true},
          {Level::Info, "pelora_lib::store", false}}},
        {",,warn,,",
         {{Level::Warn, "pelora_lib::store", true}, {Level::Info, "pelora_lib::store", false}}},
        // One bad piece: the defaults, not the good pieces.
        {"warn,pelora_lib=loud", {{Level::Debug, "pelora_lib::state", true}, {Level::Info, "x", true}}},
        {"warn, pelora_lib=debug", {{Level::Debug, "pelora_lib::state", true}, {Level::Info, "x", true}}},
        {"\xFF", {{Level::Debug, "pelora_lib::state", true}}},
        {"", {{Level::Error, "pelora_lib::store", false}, {Level::Error, "Gtk", false}}},
        {"off", {{Level::Error, "pelora_lib::store", false}}},
        {"kavrin_core::imap=debug,info",
         {{Level::Debug, "kavrin_core::imap::conn", true},
          {Level::Debug, "kavrin_core::smtp", false},
          {Level::Info, "kavrin_core::smtp", true}}},
        // The most specific directive decides, in either direction.
        {"pelora_lib=trace,pelora_lib::store=warn",
         {{Level::Info, "pelora_lib::store", false},
          {Level::Trace, "pelora_lib::sync", true},
          {Level::Error, "other", false}}},
        {"kavrin_core=off,INFO", {{Level::Error, "kavrin_core::x", false}, {Level::Info, "pelora_lib", true}}},
        {"pelora_lib", {{Level::Trace, "pelora_lib::x", true}, {Level::Error, "kavrin_core", false}}},
        {"3,pelora_lib=5", {{Level::Info, "a", true}, {Level::Debug, "a", false}, {Level::Trace, "pelora_lib", true}}},
        {"=debug", {{Level::Debug, "pelora_lib::state", true}, {Level::Debug, "kavrin_core", false}}},
    };
    for (const auto& c : cases) {
        const Filter f = Filter::from_variable(c.variable);
        for (const auto& p : c.probes)
            EXPECT_EQ(f.enabled(p.level, p.target), p.passes)
                << (c.variable ? c.variable : "(unset)") << " / " << p.target << " " << static_cast<int>(p.level);
    }
}

// The maximum is the most verbose level that some directive lets through: "off,a=error" gives
// Error although the general level is off. With nothing enabled there is no level at all, hence
// nullopt.
TEST(LogFilter, BridgeMaximumLevel) {
    EXPECT_EQ(Filter::defaults().max_level(), Level::Debug);
    EXPECT_EQ(Filter::from_variable("").max_level(), std::nullopt);
    EXPECT_EQ(Filter::from_variable("warn").max_level(), Level::Warn);
    EXPECT_EQ(Filter::from_variable("off,a=error").max_level(), Level::Error);
    EXPECT_EQ(Filter::from_variable("off").max_level(), std::nullopt);
}

TEST(LogLine, ExactFormat) {
    const auto t = sys_days(year(2026) / 1 / 2) + hours(3) + minutes(4) + seconds(5) + microseconds(6);
    // The double space before WARN is the padding to five characters, and the field follows the
    // message as key=value.
    EXPECT_EQ(format_line(t, Level::Warn, "pelora_lib::store", "kept it", {{"host", "imap.example"}}, false),
              "2026-01-02T03:04:05.000006Z  WARN pelora_lib::store: kept it host=imap.example\n");
    EXPECT_EQ(format_line(t, Level::Error, "t", "m", {}, false), "2026-01-02T03:04:05.000006Z ERROR t: m\n");
    struct Word {
        Level level;
        const char* word;
        const char* colour;
    };
    const Word words[] = {{Level::Trace, "TRACE", "\x1b[35m"},
                          {Level::Debug, "DEBUG", "\x1b[34m"},
                          {Level::Info, " INFO", "\x1b[32m"},
                          {Level::Warn, " WARN", "\x1b[33m"},
                          {Level::Error, "ERROR", "\x1b[31m"}};
    for (const auto& w : words) {
        // The timestamp fills indexes 0 to 26, so these seven characters are the space at 27, the
        // padded level at 28 to 32 and the space at 33.
        EXPECT_EQ(format_line(t, w.level, "a::b", "m", {}, false).substr(27, 7), std::string(" ") + w.word + " ");
        EXPECT_EQ(format_line(t, w.level, "a::b", "m", {}, true),
                  std::string("\x1b[2m2026-01-02T03:04:05.000006Z\x1b[0m ") + w.colour + w.word +
                      "\x1b[0m \x1b[2ma::b:\x1b[0m m\n");
    }
    // One event stays one line, and carries no escape sequence of its own.
    EXPECT_EQ(format_line(t, Level::Info, "t", "a\r\nb\x1b[31m", {{"f", "x\ny"}}, false),
              "2026-01-02T03:04:05.000006Z  INFO t: a\\r\\nb\\x1b[31m f=x\\ny\n");
}

TEST(LogCapture, MacrosFilterBeforeFormatting) {
    Capture cap(Filter::defaults());
    int formatted = 0;
    // Counts its own calls, which shows whether the macro evaluated its arguments.
    auto costly = [&] {
        ++formatted;
        return std::string("x");
    };
    KC_LOG(Level::Info, "pelora_lib::store", "accounts.json could not be read; kept it as {}", "/d/a.json");
    KC_LOG(Level::Debug, "pelora_lib::state", "fallback {}", costly());
    // Debug is below the info default for this target, so costly() must not run; the count stays
    // at 1 from the call before.
    KC_LOG(Level::Debug, "kavrin_core::imap::conn", "imap > {}", costly());
    // The fields need their own parentheses, because braces do not stop the preprocessor from
    // splitting macro arguments at commas.
    KC_LOG_F(Level::Info, "kavrin_core::imap::idle", ({{"host", "h"}}), "connection lost: {}", "eof");
    const auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(formatted, 1);
    for (const auto& l : lines) EXPECT_TRUE(plain_line(l)) << l;
    EXPECT_NE(lines[0].find(" INFO pelora_lib::store: accounts.json could not be read; kept it as /d/a.json\n"),
              std::string::npos);
    EXPECT_NE(lines[2].find("kavrin_core::imap::idle: connection lost: eof host=h\n"), std::string::npos);
}

TEST(LogConfig, ColourAndFilterFromEnvironment) {
    {
        EnvVar nc("NO_COLOR", "1"), f("VELOMIR_LOG", "warn");
        const Config c = config_from_env();
        EXPECT_FALSE(c.colour);
        EXPECT_FALSE(c.filter.enabled(Level::Info, "pelora_lib"));
        Capture cap(c.filter, c.colour);
        KC_LOG(Level::Warn, "pelora_lib::sync", "w");
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].find('\x1b'), std::string::npos);
        EXPECT_TRUE(plain_line(cap.lines()[0])) << cap.lines()[0];
    }
    {
        // An empty NO_COLOR counts as not set, so colour stays on.
        EnvVar nc("NO_COLOR", ""), f("VELOMIR_LOG", nullptr);
        const Config c = config_from_env();
        EXPECT_TRUE(c.colour);
        EXPECT_TRUE(c.filter.enabled(Level::Debug, "pelora_lib::state"));
        Capture cap(c.filter, c.colour);
        KC_LOG(Level::Info, "pelora_lib::store", "i");
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_NE(cap.lines()[0].find("\x1b[32m INFO\x1b[0m"), std::string::npos);
    }
    {
        EnvVar nc("NO_COLOR", nullptr);
        EXPECT_TRUE(config_from_env().colour);
    }
}

TEST(LogGlibBridge, RecordsUnderTheirOwnDomain) {
    // GLIB_DOMAIN comes first so that a null domain can be left out by starting at fields + 1 with
    // a count of 2. A length of -1 marks a null-terminated value. PRIORITY is "4" in every call,
    // yet the expected levels differ: they follow the flags argument.
    auto send = [](GLogLevelFlags level, const char* domain, const char* message) {
        GLogField fields[] = {{"GLIB_DOMAIN", domain, -1}, {"MESSAGE", message, -1}, {"PRIORITY", "4", -1}};
        kavrin_core::log::detail::glib_writer(level, domain ? fields : fields + 1, domain ? 3 : 2, nullptr);
    };
    {
        Capture cap(Filter::defaults());
        send(G_LOG_LEVEL_WARNING, "Gtk", "no display");
        send(G_LOG_LEVEL_DEBUG, "Gtk", "held at info");
        // Without a domain the target becomes "glib", and critical is written as ERROR.
        send(G_LOG_LEVEL_CRITICAL, nullptr, "assertion failed");
        const auto lines = cap.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(" WARN Gtk: no display\n"), std::string::npos);
        EXPECT_NE(lines[1].find("ERROR glib: assertion failed\n"), std::string::npos);
    }
    {
        Capture cap(*Filter::parse("Gtk=debug"));
        send(G_LOG_LEVEL_DEBUG, "Gtk", "now through");
        // The only directive names Gtk, so a message from another domain is dropped even at a
        // higher level.
        send(G_LOG_LEVEL_MESSAGE, "GMime", "other domain");
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_NE(cap.lines()[0].find("DEBUG Gtk: now through"), std::string::npos);
    }
    {
        Capture cap(Filter::nothing());
        send(G_LOG_LEVEL_CRITICAL, "Gtk", "x");
        EXPECT_TRUE(cap.lines().empty());
    }
}

TEST(LogInstall, OnceOnlyAndRoutesGlib) {
    // Quiet for the rest of this test process.
    static const bool first_install = install(Config{Filter::nothing(), false});  // once per process
    // The static keeps the result of the first call, so repeating this test within one process
    // still sees true.
    ASSERT_TRUE(first_install);
    EXPECT_FALSE(install(Config{}));
    EXPECT_FALSE(enabled(Level::Error, "pelora_lib"));
    // The capture's own filter applies while it is in scope, so the warning arrives although the
    // installed filter passes nothing.
    Capture cap(Filter::defaults());
    g_log("Gtk", G_LOG_LEVEL_WARNING, "through %s", "g_log");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_NE(cap.lines()[0].find(" WARN Gtk: through g_log\n"), std::string::npos);
    flush();
}
