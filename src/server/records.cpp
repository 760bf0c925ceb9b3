/*
 * Turns the account service's JSON reply into a Resolve and builds the two JSON bodies sent to it.
 * deserialize_resolve parses the text once, reads the "status" tag from the root and uses it to
 * choose which record the same root is then read as. The nested provider and endpoints are filled
 * by small readers passed along as callbacks, so an error from any depth comes back as the
 * result's error. The body builders share no state with the reader.
 */
#include "server/records.hpp"

#include <array>

namespace pelora_lib {

namespace kj = kavrin_core::json;

namespace {

constexpr std::array<kj::Variant<Security>, 3> kSecurity{{
    {"tls", Security::Tls},
    {"starttls", Security::StartTls},
    {"plain", Security::Plain},
}};

enum class Status { Accepted, Rejected };
constexpr std::array<kj::Variant<Status>, 2> kStatus{{{"accepted", Status::Accepted}, {"rejected", Status::Rejected}}};

kj::ReadResult<Security> read_security(kj::JsonRef v) { return kj::read_unit_variant<Security>(v, kSecurity); }

kj::ReadResult<Endpoint> read_endpoint(kj::JsonRef v) {
    Endpoint e;
    KC_TRY_VOID(kj::Record("struct Endpoint")
                    .required("host", e.host)
                    .required("port", e.port)
                    .required("security", e.security, read_security)
                    .read(v));
    return e;
}

kj::ReadResult<ProviderRef> read_provider(kj::JsonRef v) {
    ProviderRef p;
    KC_TRY_VOID(kj::Record("struct ProviderRef").required("id", p.id).required("name", p.name).read(v));
    return p;
}

}  // namespace

kj::ReadResult<Resolve> deserialize_resolve(std::string_view body) {
    auto doc = kj::parse_document(body);
    if (!doc) return std::move(doc).error();
    const kj::JsonRef root = doc->root();
    // The tag is read before anything else because it decides which members are required:
    // "accepted" needs provider, imap and smtp, "rejected" needs only reason.
    auto status = kj::read_tag<Status>(root, "status", "internally tagged enum Resolve", kStatus);
    if (!status) return std::move(status).error();
    if (*status == Status::Accepted) {
        ResolveAccepted a;
        KC_TRY_VOID(kj::Record("struct variant Resolve::Accepted")
                        .tagged("status")
                        .required("provider", a.provider, read_provider)
                        .required("imap", a.imap, read_endpoint)
                        .required("smtp", a.smtp, read_endpoint)
                        .read(root));
        return Resolve(std::move(a));
    }
    ResolveRejected r;
    KC_TRY_VOID(kj::Record("struct variant Resolve::Rejected").tagged("status").required("reason", r.reason).read(root));
    return Resolve(std::move(r));
}

std::string resolve_request_body(std::string_view email) {
    kj::OrderedJson o = kj::OrderedJson::object();
    o["email"] = std::string(email);
    return kj::dump(o);
}

std::string usage_event_body(const UsageEvent& e) {
    // Members are added in the order they go out on the wire, so moving a line here changes the
    // body.
    kj::OrderedJson o = kj::OrderedJson::object();
    o["email"] = std::string(e.email);
    o["type"] = std::string(e.type);
    o["platform"] = std::string(e.platform);
    o["appVersion"] = std::string(e.app_version);
    o["deviceId"] = std::string(e.device_id);
    return kj::dump(o);
}

}  // namespace pelora_lib
