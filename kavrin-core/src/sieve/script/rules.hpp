#pragma once
// An account's mail rules and automatic reply: the record the front end edits and the rules script
// carries on its marker line. Plain values; the limits are checked by validate_mail_rules.
//
//   mail_rules_from_value(args["rules"])   an already parsed value (one member per name)
//   mail_rules_from_text(bytes)            strict text: a repeated field is refused
//   mail_rules_to_json(rules)              compact, every key present, in declaration order
// Reading errors are the strict reader's texts ("missing field `folder`", "unknown variant `Flag`, ...").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"

namespace kavrin_core::sieve {

enum class ConditionField { From, To, Cc, ToOrCc, Subject, Body };
enum class ConditionOp { Contains, NotContains, Is };

struct RuleCondition {
    ConditionField field = ConditionField::From;
    ConditionOp op = ConditionOp::Contains;
    std::string value;
    bool operator==(const RuleCondition&) const = default;
};

struct MoveTo {
    std::string folder;
    bool operator==(const MoveTo&) const = default;
};
struct CopyTo {
    std::string folder;
    bool operator==(const CopyTo&) const = default;
};
struct MarkRead {
    bool operator==(const MarkRead&) const = default;
};
struct Flag {
    bool operator==(const Flag&) const = default;
};
struct Forward {
    std::string to;
    bool keep_copy = false;
    bool operator==(const Forward&) const = default;
};

// The alternatives in declaration order ("moveTo", "copyTo", "markRead", "flag", "forward").
using RuleAction = std::variant<MoveTo, CopyTo, MarkRead, Flag, Forward>;

struct MailRule {
    std::string id;
    std::string name;
    bool enabled = true;
    bool match_all = true;
    std::vector<RuleCondition> conditions;
    std::vector<RuleAction> actions;
    bool stop = false;
    bool operator==(const MailRule&) const = default;
};

struct AutoReply {
    bool enabled = false;
    std::string subject;
    std::string message;
    std::optional<std::string> start;  // "YYYY-MM-DD"
    std::optional<std::string> end;
    std::optional<std::string> zone;   // "+hhmm" / "-hhmm"
    std::uint32_t days = 1;
    bool operator==(const AutoReply&) const = default;
};

struct MailRules {
    AutoReply auto_reply;
    std::vector<MailRule> rules;
    bool operator==(const MailRules&) const = default;
};

std::string_view field_name(ConditionField field);
std::string_view op_name(ConditionOp op);
std::string_view action_type(const RuleAction& action);

json::ReadResult<MailRules> mail_rules_from_value(const json::Json& value);
json::ReadResult<MailRules> mail_rules_from_text(std::string_view text);
std::string mail_rules_to_json(const MailRules& rules);

}  // namespace kavrin_core::sieve

namespace kavrin_core::json {
template <>
struct Reader<sieve::MailRules> {
    static ReadResult<sieve::MailRules> read(JsonRef v);
};
template <>
struct Reader<sieve::AutoReply> {
    static ReadResult<sieve::AutoReply> read(JsonRef v);
};
template <>
struct Reader<sieve::MailRule> {
    static ReadResult<sieve::MailRule> read(JsonRef v);
};
template <>
struct Reader<sieve::RuleCondition> {
    static ReadResult<sieve::RuleCondition> read(JsonRef v);
};
template <>
struct Reader<sieve::RuleAction> {
    static ReadResult<sieve::RuleAction> read(JsonRef v);
};
}  // namespace kavrin_core::json
