/*
 * Turns three calls of the account service into typed results. Each builds an HttpRequest on the
 * base URL, awaits send, which runs the transfer on the blocking pool, and passes a transport
 * error on unchanged. Then it judges the status, with special codes before the general 2xx test,
 * and parses a body only after that test. The functions differ in what a bad status means: an
 * error for addresses and usage events, an empty list for announcements.
 */
#include "server/account_service.hpp"

#include <fmt/format.h>

namespace pelora_lib {

namespace {

constexpr std::string_view kDecodeError = "error decoding response body";

// Gives the fixed phrase for a status number, since the HTTP client keeps only the number from the
// status line. Codes not listed, such as 299 or 599, take the default text.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

// Both ends are included, so 200 and 299 pass. A redirect such as 302 does not, and the HTTP
// client does not follow it either.
bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string status_with_reason(long status) { return fmt::format("HTTP {} {}", status, reason_phrase(status)); }

// Building an HttpClient joins all trust roots into one buffer and may write them to a file, so
// one client is made here and shared by later requests.
std::shared_ptr<AccountService> make_account_service(std::string base_url, asio::any_io_executor blocking,
                                                     HttpLimits limits) {
    HttpClientOptions options;
    options.user_agent = std::string(service_user_agent);
    options.limits = limits;
    return std::make_shared<AccountService>(std::move(base_url), std::make_shared<HttpClient>(std::move(options)),
                                            std::move(blocking));
}

// The address is taken by value so that the coroutine frame owns it. The service is only
// referenced, so it must stay alive while the call is awaited.
asio::awaitable<CommandResult<Resolve>> resolve_address(const AccountService& service, std::string email) {
    // The last member asks for the body, which is needed to decode the answer.
    HttpRequest request{"POST", service.base_url() + "/api/v1/resolve", resolve_request_body(email), true};
    auto sent = co_await send(service.http(), service.blocking(), std::move(request));
    if (!sent.ok()) co_return std::move(sent).error();
    const HttpResponse& r = *sent;
    // Tested before the general status check, which would otherwise answer "HTTP 429 Too Many
    // Requests" instead of advice to wait.
    if (r.status == 429) co_return command_error("server", "Too many attempts, try again in a minute");
    if (!is_success(r.status)) co_return command_error("server", status_with_reason(r.status));
    auto resolved = deserialize_resolve(r.body.value_or(std::string()));
    // A 2xx answer whose body cannot be decoded is an error too, so a caller that gets a Resolve
    // has one that was parsed.
    if (!resolved) co_return command_error("server", kDecodeError);
    co_return std::move(*resolved);
}

// Only the status matters here, so the request does not ask for the body and the transfer ends
// once the response head has arrived.
asio::awaitable<CommandResult<bool>> post_usage_event(const AccountService& service, std::string email,
                                                      std::string type, std::string device_id) {
    UsageEvent event;
    event.email = email;
    event.type = type;
    event.device_id = device_id;
    HttpRequest request{"POST", service.base_url() + "/api/v1/events", usage_event_body(event), false};
    auto sent = co_await send(service.http(), service.blocking(), std::move(request));
    if (!sent.ok()) co_return std::move(sent).error();
    // A 403 is an answer and not an error, so it must be caught before the final line turns other
    // statuses outside 2xx into one. A 204 gives false, a 500 gives the error "HTTP 500", without
    // the phrase that resolve_address adds.
    if (sent->status == 403) co_return true;
    if (is_success(sent->status)) co_return false;
    co_return command_error("server", fmt::format("HTTP {}", sent->status));
}

asio::awaitable<CommandResult<nlohmann::json>> fetch_announcements(const AccountService& service, std::string locale) {
    std::string url = service.base_url() + "/api/v1/announcements";
    // The locale opens the query with "?", or joins one with "&" if the URL already holds a "?". A
    // locale "pt BR" ends up as "?locale=pt+BR".
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "locale=" + form_urlencode(locale);
    HttpRequest request{"GET", std::move(url), std::nullopt, true};
    auto sent = co_await send(service.http(), service.blocking(), std::move(request));
    if (!sent.ok()) co_return std::move(sent).error();
    // A refusing service looks like one with no announcements. A failed transfer or malformed JSON
    // is still an error, so callers must handle both.
    if (!is_success(sent->status)) co_return nlohmann::json::array();
    auto value = kavrin_core::json::parse_value(sent->body.value_or(std::string()));
    if (!value) co_return command_error("server", kDecodeError);
    co_return std::move(*value);
}

}  // namespace pelora_lib
