/*
 * Brings the rules script on the server in line with the account's mail rules, either installing
 * it or removing it. apply_mail_rules lists the scripts, reads the current rules script if it is
 * active, and lets plan_rules_change decide without I/O which other script must keep running. It
 * then sends the commands in an order that checks and backs up before it overwrites or deletes.
 * The first failing step ends the run and is returned.
 */
#include "sieve/client/apply_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "sieve/client/connect.hpp"
#include "sieve/script/generate.hpp"
#include "sieve/script/read_back.hpp"
#include "sieve/script/validate.hpp"

namespace kavrin_core::sieve {

namespace {

// The pointer refers into the vector and is valid only while that vector is unchanged; null means
// no such script.
const SieveScriptEntry* find_rules_entry(const std::vector<SieveScriptEntry>& scripts) {
    auto it = std::find_if(scripts.begin(), scripts.end(), [](const auto& e) { return e.name == kRulesScriptName; });
    return it == scripts.end() ? nullptr : &*it;
}

const SieveScriptEntry* find_active(const std::vector<SieveScriptEntry>& scripts) {
    auto it = std::find_if(scripts.begin(), scripts.end(), [](const auto& e) { return e.active; });
    return it == scripts.end() ? nullptr : &*it;
}

}  // namespace

Result<RulesChange> plan_rules_change(const MailRules& rules, const std::vector<SieveScriptEntry>& scripts,
                                      const std::optional<std::string>& rules_text, bool include_supported) {
    RulesChange change;
    // An enabled auto-reply is enough to need the script, even with no rules at all.
    change.install = rules.auto_reply.enabled || !rules.rules.empty();
    const SieveScriptEntry* listed = find_rules_entry(scripts);
    const SieveScriptEntry* active = find_active(scripts);
    change.rules_listed = listed != nullptr;
    change.rules_active = listed && active && active->name == kRulesScriptName;
    // Two sources for the script to keep. If the rules script is active, it is the one it
    // includes, unless that is gone or is the rules script itself, which would include itself. If
    // another script is active, it is that one: with "old" active and "pelora" idle, kept is
    // "old". With nothing active, kept stays empty.
    if (change.rules_active) {
        // Keep what the rules script included, as long as that script still exists.
        if (auto name = rules_text ? included_script_name(*rules_text) : std::nullopt;
            name && *name != kRulesScriptName &&
            std::any_of(scripts.begin(), scripts.end(), [&](const auto& e) { return e.name == *name; }))
            change.kept = std::move(*name);
    } else if (active) {
        change.kept = active->name;
    }
    // Only installing needs the extension; removal just makes the kept script active again.
    if (change.install && change.kept && !include_supported)
        return CoreError::protocol(fmt::format(
            "the server does not support the Sieve \"include\" extension, so the active script \"{}\" cannot keep "
            "running next to the rules; it was left unchanged",
            *change.kept));
    return change;
}

asio::awaitable<Status> apply_mail_rules(SieveSession& s, MailRules rules, std::string account_address) {
    // Bad rules are refused before the first command goes out.
    KC_CO_TRY_VOID(validate_mail_rules(rules));
    KC_CO_TRY(std::vector<SieveScriptEntry> scripts, co_await sieve_list_scripts(s));
    std::optional<std::string> rules_text;
    const SieveScriptEntry* active = find_active(scripts);
    // The planner needs the text only when the rules script is active, so an idle one is not
    // fetched yet.
    if (find_rules_entry(scripts) && active && active->name == kRulesScriptName) {
        KC_CO_TRY(std::string text, co_await sieve_get_script(s, kRulesScriptName));
        rules_text = std::move(text);
    }
    KC_CO_TRY(RulesChange change, plan_rules_change(rules, scripts, rules_text, has_sieve_include(s.capabilities)));

    if (change.install) {
        const std::string script = generate_sieve_script(rules, account_address, change.kept);
        // The server checks the new text before anything is stored, so a script it rejects leaves
        // the account as it was.
        KC_CO_TRY_VOID(co_await sieve_check_script(s, script));
        if (change.rules_listed) {
            // An idle rules script has not been read so far. Its text is needed now, for the
            // backup and for putting it back if activation fails.
            if (!rules_text) {
                KC_CO_TRY(std::string text, co_await sieve_get_script(s, kRulesScriptName));
                rules_text = std::move(text);
            }
            // Passes a copy, since rules_text is used again below. A failed backup stops here,
            // before the old script is overwritten.
            KC_CO_TRY_VOID(co_await sieve_backup_foreign_script(s, rules_text));
        }
        KC_CO_TRY_VOID(co_await sieve_put_script(s, kRulesScriptName, script));
        Status activated = co_await sieve_set_active(s, kRulesScriptName);
        if (!activated && !s.unusable) {
            // Stored but refused to run (an include loop, for one): the active script may include the
            // rules script, so what it included before is put back rather than left half-changed.
            if (rules_text) (void)co_await sieve_put_script(s, kRulesScriptName, *rules_text);
            else (void)co_await sieve_delete_script(s, kRulesScriptName);
        }
        // The activation error is what the caller gets, also after the old script was put back;
        // the results of that clean-up are dropped.
        co_return activated;
    }
    if (!change.rules_listed) co_return Status{};
    // For an idle rules script rules_text is still empty, and the backup fetches the text itself.
    KC_CO_TRY_VOID(co_await sieve_backup_foreign_script(s, std::move(rules_text)));
    // ManageSieve refuses to delete the active script, so activity moves first: to the kept
    // script, or to none when the name is empty.
    if (change.rules_active) KC_CO_TRY_VOID(co_await sieve_set_active(s, change.kept.value_or("")));
    KC_CO_TRY_VOID(co_await sieve_delete_script(s, kRulesScriptName));
    co_return Status{};
}

}  // namespace kavrin_core::sieve
