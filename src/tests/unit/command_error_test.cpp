// The command error record: codes from core kinds and back, and its JSON form.

#include <gtest/gtest.h>

#include "errors/command_error.hpp"
#include "store/account_view.hpp"

namespace {

using namespace pelora_lib;
using kavrin_core::CoreError;
using kavrin_core::ErrorKind;

// The mapping is not one to one: Tls and TlsUnavailable both become "tls", so the code alone can't
// tell which of the two kinds was raised.
TEST(CommandErrors, CoreKindsBecomeCodesWithoutTheDisplayPrefix) {
    const std::vector<std::pair<ErrorKind, const char*>> table = {
        {ErrorKind::Auth, "auth"},          {ErrorKind::Tls, "tls"},        {ErrorKind::TlsUnavailable, "tls"},
        {ErrorKind::Network, "network"},    {ErrorKind::Protocol, "protocol"}, {ErrorKind::NotFound, "notFound"},
        {ErrorKind::Smtp, "smtp"},          {ErrorKind::Parse, "parse"},    {ErrorKind::KeywordsFull, "keywordsFull"},
    };
    for (const auto& [kind, code] : table) {
        const CoreError e{kind, "connection reset by peer"};
        // Equality covers code and message, so a kind name or other prefix added to the text on
        // the way would fail here. The code is streamed to show which row broke.
        EXPECT_EQ(command_error_from_core(e), (CommandError{code, "connection reset by peer"})) << code;
    }
}

TEST(CommandErrors, CodesMapBackToKinds) {
    // The way back loses detail. "keywordsFull" has a kind of its own but returns as Protocol, as
    // do "io" and "server", which no row of the forward table produces. "Auth" also lands there
    // because codes are matched with their case.
    const std::vector<std::pair<const char*, ErrorKind>> table = {
        {"auth", ErrorKind::Auth},         {"tls", ErrorKind::Tls},           {"network", ErrorKind::Network},
        {"notFound", ErrorKind::NotFound}, {"smtp", ErrorKind::Smtp},         {"parse", ErrorKind::Parse},
        {"protocol", ErrorKind::Protocol}, {"keywordsFull", ErrorKind::Protocol}, {"io", ErrorKind::Protocol},
        {"server", ErrorKind::Protocol},   {"Auth", ErrorKind::Protocol},
    };
    for (const auto& [code, kind] : table) {
        auto back = error_code_to_kind(CommandError{code, "m"});
        EXPECT_EQ(back.kind, kind) << code;
        EXPECT_EQ(back.text, "m");
    }
}

TEST(CommandErrors, BuildersAndJsonForm) {
    EXPECT_EQ(json_command_error("unexpected end of input"), (CommandError{"parse", "unexpected end of input"}));
    EXPECT_EQ(json_command_error("expected value", 3, 14), (CommandError{"parse", "expected value at line 3 column 14"}));
    EXPECT_EQ(http_command_error("HTTP 503").code, "server");
    EXPECT_EQ(app_command_error("window not found"), (CommandError{"app", "window not found"}));
    EXPECT_EQ(io_command_error(std::make_error_code(std::errc::no_such_file_or_directory)),
              (CommandError{"io", "No such file or directory"}));
    // The dumped text is compared, not a parsed value, so the order of code before message is part
    // of the check.
    EXPECT_EQ(serialize_command_error(command_error("notFound", "Unknown account")).dump(),
              R"({"code":"notFound","message":"Unknown account"})");
}

TEST(AccountViews, NeverShowEndpointsAndKeepAbsentFieldsAsNull) {
    AccountRecord r;
    r.id = "id";
    r.email = "a@b";
    r.display_name = "A";
    // The provider id and the IMAP server are filled in just so that the exact comparison below
    // would show them if the view ever carried them.
    r.provider_id = "secret-provider";
    r.provider_name = "Prov";
    r.imap = {"imap.b", 993, Security::Tls};
    r.color = "#0F6CBD";
    EXPECT_EQ(account_view_json(account_view_from_record(r)),
              R"({"id":"id","email":"a@b","displayName":"A","providerName":"Prov","color":"#0F6CBD","signature":"","signatures":null,"templates":null,"categories":null})");
    // An empty array must stay [] and not collapse into null, which stands for a field that is
    // absent. The category is parsed with name before id but comes out id first, since
    // nlohmann::json keeps object keys sorted.
    r.templates = nlohmann::json::array();
    r.categories = nlohmann::json::parse(R"([{"name":"n","id":"i"}])");
    EXPECT_EQ(account_views_json({r}),
              R"([{"id":"id","email":"a@b","displayName":"A","providerName":"Prov","color":"#0F6CBD","signature":"","signatures":null,"templates":[],"categories":[{"id":"i","name":"n"}]}])");
}

}  // namespace
