/*
 * Converts rule records to JSON and back. Writing builds ordered objects by hand, from single
 * conditions and actions up to the whole record; reading goes through the Reader specializations
 * at the end, one for each level. Both directions share the name tables, so a change there alters
 * what is written and what is accepted together. A failed read returns its error at once and the
 * partly filled value is dropped.
 */
#include "sieve/script/rules.hpp"

#include <array>

namespace kavrin_core::sieve {

namespace {

using json::JsonRef;
using json::OrderedJson;
using json::ReadResult;
using json::ReadStatus;
using json::Variant;

// Rows must follow the order of ConditionField, because field_name uses the enum value as the
// index. The texts are stored in scripts already on servers, so renaming one makes their marker
// lines unreadable.
constexpr std::array<Variant<ConditionField>, 6> kFields{{
    {"from", ConditionField::From},
    {"to", ConditionField::To},
    {"cc", ConditionField::Cc},
    {"toOrCc", ConditionField::ToOrCc},
    {"subject", ConditionField::Subject},
    {"body", ConditionField::Body},
}};

// The row order is bound to ConditionOp in the same way, through op_name.
constexpr std::array<Variant<ConditionOp>, 3> kOps{{
    {"contains", ConditionOp::Contains},
    {"notContains", ConditionOp::NotContains},
    {"is", ConditionOp::Is},
}};

enum class ActionKind { MoveTo, CopyTo, MarkRead, Flag, Forward };
// The order here is bound to the alternatives of RuleAction, not just to ActionKind: action_type
// looks a row up by the variant's index. A new action needs the same position in all three.
constexpr std::array<Variant<ActionKind>, 5> kActions{{
    {"moveTo", ActionKind::MoveTo},
    {"copyTo", ActionKind::CopyTo},
    {"markRead", ActionKind::MarkRead},
    {"flag", ActionKind::Flag},
    {"forward", ActionKind::Forward},
}};

// Gives the table lookup the shape of a reader function, so that it can be passed to required for
// an enum field.
ReadResult<ConditionField> read_field(JsonRef v) {
    return json::read_unit_variant<ConditionField>(v, kFields);
}
ReadResult<ConditionOp> read_op(JsonRef v) { return json::read_unit_variant<ConditionOp>(v, kOps); }

// An unset value becomes JSON null, so its key is still written.
OrderedJson optional_text(const std::optional<std::string>& s) {
    if (!s) return nullptr;
    return *s;
}

OrderedJson action_json(const RuleAction& action) {
    OrderedJson j = OrderedJson::object();
    j["type"] = std::string(action_type(action));
    if (const auto* m = std::get_if<MoveTo>(&action)) j["folder"] = m->folder;
    if (const auto* c = std::get_if<CopyTo>(&action)) j["folder"] = c->folder;
    if (const auto* f = std::get_if<Forward>(&action)) {
        j["to"] = f->to;
        j["keepCopy"] = f->keep_copy;
    }
    return j;
}

// The order of the assignments is the order of the keys in the output. The nested arrays are built
// first and then moved in, which avoids copying them.
OrderedJson rule_json(const MailRule& rule) {
    OrderedJson conditions = OrderedJson::array();
    for (const auto& c : rule.conditions) {
        OrderedJson cj = OrderedJson::object();
        cj["field"] = std::string(field_name(c.field));
        cj["op"] = std::string(op_name(c.op));
        cj["value"] = c.value;
        conditions.push_back(std::move(cj));
    }
    OrderedJson actions = OrderedJson::array();
    for (const auto& a : rule.actions) actions.push_back(action_json(a));
    OrderedJson j = OrderedJson::object();
    j["id"] = rule.id;
    j["name"] = rule.name;
    j["enabled"] = rule.enabled;
    j["matchAll"] = rule.match_all;
    j["conditions"] = std::move(conditions);
    j["actions"] = std::move(actions);
    j["stop"] = rule.stop;
    return j;
}

}  // namespace

// The index is not checked, so the argument must be one of the declared enumerators.
std::string_view field_name(ConditionField field) { return kFields[static_cast<std::size_t>(field)].name; }
std::string_view op_name(ConditionOp op) { return kOps[static_cast<std::size_t>(op)].name; }
// The variant's index picks the row: a CopyTo has index 1 and gives copyTo.
std::string_view action_type(const RuleAction& action) { return kActions[action.index()].name; }

json::ReadResult<MailRules> mail_rules_from_value(const json::Json& value) {
    return json::Reader<MailRules>::read(JsonRef(value));
}

json::ReadResult<MailRules> mail_rules_from_text(std::string_view text) {
    return json::read_text<MailRules>(text);
}

// Insertion order is kept, so equal records give equal text, and the generated script does not
// change unless the rules do. Nothing is left out for being disabled or empty.
std::string mail_rules_to_json(const MailRules& rules) {
    const AutoReply& a = rules.auto_reply;
    OrderedJson reply = OrderedJson::object();
    reply["enabled"] = a.enabled;
    reply["subject"] = a.subject;
    reply["message"] = a.message;
    reply["start"] = optional_text(a.start);
    reply["end"] = optional_text(a.end);
    reply["zone"] = optional_text(a.zone);
    reply["days"] = a.days;
    OrderedJson list = OrderedJson::array();
    for (const auto& r : rules.rules) list.push_back(rule_json(r));
    OrderedJson j = OrderedJson::object();
    j["autoReply"] = std::move(reply);
    j["rules"] = std::move(list);
    return json::dump(j);
}

}  // namespace kavrin_core::sieve

namespace kavrin_core::json {

using namespace kavrin_core::sieve;

// Both parts are optional in the input; the nested values are read by the specializations below.
ReadResult<MailRules> Reader<MailRules>::read(JsonRef v) {
    MailRules r;
    KC_TRY_VOID(Record("struct MailRules").defaulted("autoReply", r.auto_reply).defaulted("rules", r.rules).read(v));
    return r;
}

// Checks form only: an interval of 0 days or a start that is no date gets through here and is left
// to validate_mail_rules.
ReadResult<AutoReply> Reader<AutoReply>::read(JsonRef v) {
    AutoReply a;
    KC_TRY_VOID(Record("struct AutoReply")
                    .defaulted("enabled", a.enabled)
                    .defaulted("subject", a.subject)
                    .defaulted("message", a.message)
                    .defaulted("start", a.start)
                    .defaulted("end", a.end)
                    .defaulted("zone", a.zone)
                    .defaulted("days", a.days)
                    .read(v));
    return a;
}

// No key is required, so a rule without actions can be read; check_rule is what refuses it.
ReadResult<MailRule> Reader<MailRule>::read(JsonRef v) {
    MailRule r;
    KC_TRY_VOID(Record("struct MailRule")
                    .defaulted("id", r.id)
                    .defaulted("name", r.name)
                    .defaulted("enabled", r.enabled)
                    .defaulted("matchAll", r.match_all)
                    .defaulted("conditions", r.conditions)
                    .defaulted("actions", r.actions)
                    .defaulted("stop", r.stop)
                    .read(v));
    return r;
}

// Unlike the keys of a rule, all three are required: a condition with a part missing is an error
// and does not quietly turn into a different test.
ReadResult<RuleCondition> Reader<RuleCondition>::read(JsonRef v) {
    RuleCondition c;
    KC_TRY_VOID(Record("struct RuleCondition")
                    .required("field", c.field, read_field)
                    .required("op", c.op, read_op)
                    .required("value", c.value)
                    .read(v));
    return c;
}

// Reads the object in two passes: the tag first, to learn the kind, then the same object again
// with the fields of that kind. Naming the tag in each record lets the second pass account for the
// type key.
ReadResult<RuleAction> Reader<RuleAction>::read(JsonRef v) {
    KC_TRY(const ActionKind kind, read_tag<ActionKind>(v, "type", "internally tagged enum RuleAction", kActions));
    switch (kind) {
        case ActionKind::MoveTo: {
            MoveTo m;
            KC_TRY_VOID(Record("struct variant RuleAction::MoveTo").tagged("type").required("folder", m.folder).read(v));
            return RuleAction(std::move(m));
        }
        case ActionKind::CopyTo: {
            CopyTo c;
            KC_TRY_VOID(Record("struct variant RuleAction::CopyTo").tagged("type").required("folder", c.folder).read(v));
            return RuleAction(std::move(c));
        }
        // MarkRead and Flag carry no data, so the tag alone decides and this function makes no
        // second pass for them.
        case ActionKind::MarkRead: return RuleAction(MarkRead{});
        case ActionKind::Flag: return RuleAction(Flag{});
        case ActionKind::Forward: {
            Forward f;
            KC_TRY_VOID(Record("struct variant RuleAction::Forward")
                            .tagged("type")
                            .required("to", f.to)
                            .required("keepCopy", f.keep_copy)
                            .read(v));
            return RuleAction(std::move(f));
        }
    }
    // No listed kind gets here, as each case returns; the line only gives the path after the
    // switch a value.
    return RuleAction(MarkRead{});
}

}  // namespace kavrin_core::json
