/*
 * Runs single HTTP requests to the account service through libcurl, trusting only the compiled-in
 * roots and any test anchor. A URL is checked and parsed once, and the transfer uses that parsed
 * handle. During the transfer the callbacks record status, body and their own reason for stopping
 * in a Transfer, which perform then reads to tell a deliberate stop from a failure. The
 * constructor decides how the roots reach libcurl, from memory or from a private file, and must
 * finish before perform is used. Send moves the blocking call to a pool.
 */
#include "server/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text.hpp"
#include "net/trust_roots.hpp"
#include "server/blocking.hpp"

namespace pelora_lib {

namespace {

using kavrin_core::text::iequals_ascii;

// Library setup must happen once and before any handle is made, even with several threads. The URL
// check and the client constructor both come through here, and perform relies on the constructor
// having done so.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one libcurl URL handle. The pointer is null when memory ran out, which check_url tests
// before use; copying is deleted because two owners would free the same handle.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    // An absent part and a failed query both give nullopt. The text is copied so that libcurl's
    // buffer can be freed here.
    std::optional<std::string> get(CURLUPart part) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

bool is_loopback_host(std::string_view host) {
    if (iequals_ascii(host, "localhost")) return true;
    std::string h(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
        in6_addr a6{};
        return inet_pton(AF_INET6, h.substr(1, h.size() - 2).c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
    }
    in_addr a4{};
    return inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

// Checks the URL and parses it into `into`; libcurl then connects to exactly what was checked.
std::optional<std::string> check_url(std::string_view url, UrlHandle& into) {
    // The scheme is read from the raw text before libcurl parses it. A bare "example.com" has no
    // "://", leaves the scheme empty and is refused with a message that names https.
    const auto sep = url.find("://");
    const std::string_view scheme = sep == std::string_view::npos ? std::string_view() : url.substr(0, sep);
    const bool https = iequals_ascii(scheme, "https");
    if (!https && !iequals_ascii(scheme, "http"))
        return fmt::format("the account-service URL must start with https:// (url {})", url);
    if (into.h == nullptr) return std::string("out of memory");
    if (curl_url_set(into.h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return fmt::format("the account-service URL is not valid (url {})", url);
    // No credentials of any kind go to the service.
    if (into.get(CURLUPART_USER) || into.get(CURLUPART_PASSWORD) || into.get(CURLUPART_OPTIONS))
        return std::string("the account-service URL must not carry a user name or password");
    // The host comes from the parsed handle, not from the raw text, so the loopback test below
    // judges the host libcurl will use.
    const auto host = into.get(CURLUPART_HOST);
    if (!host || host->empty()) return fmt::format("the account-service URL has no host (url {})", url);
    if (!https && !is_loopback_host(*host))
        return fmt::format("plain http is allowed only to the local machine; use https (url {})", url);
    return std::nullopt;
}

bool https_url(const UrlHandle& url) {
    const auto scheme = url.get(CURLUPART_SCHEME);
    return scheme && iequals_ascii(*scheme, "https");
}

// The state of one transfer, passed to the callbacks as their user pointer. It must outlive
// curl_easy_perform.
struct Transfer {
    bool read_body = true;
    std::size_t max_body = 0;
    long status = 0;
    bool head_done = false;
    // A callback that stops the transfer makes libcurl report a write error; this flag and
    // too_large tell perform which stop it was.
    bool stopped_at_head = false;
    bool too_large = false;
    std::string body;
};

// Receives the head one line at a time. Each status line overwrites the status, so a 100 followed
// by a 200 ends as 200, and the blank line after an interim 1xx head does not count as the end.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * n);
    if (line.size() > 5 && line.substr(0, 5) == "HTTP/") {
        // In "HTTP/1.1 404 Not Found" the first space is at 8, and the digits after it build 4,
        // 40, 404. Without a space the loop does not run and the status is 0.
        const auto sp = line.find(' ');
        long code = 0;
        for (auto i = sp == std::string_view::npos ? line.size() : sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
            code = code * 10 + (line[i] - '0');
        t.status = code;
    } else if ((line == "\r\n" || line == "\n") && t.status >= 200) {
        t.head_done = true;
        if (!t.read_body || t.status > 299) {
            // The head is the whole answer: a body that never comes must not hold the caller.
            t.stopped_at_head = true;
            // Any count other than the one received makes libcurl abort the transfer.
            return 0;
        }
    }
    return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    // Checked before appending, so the body never grows past the limit. With a limit of 10 and 8
    // bytes held, a chunk of 2 fits and a chunk of 3 stops the transfer.
    if (t.body.size() + len > t.max_body) {
        t.too_large = true;
        return 0;
    }
    t.body.append(data, len);
    return len;
}

// Claims the bytes as handled. Without a callback libcurl would treat the write pointer as a FILE,
// and here it points to a Transfer.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
    Easy() = default;
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    void header(const char* line) {
        // A failed append returns null and leaves the old list intact, so the pointer is replaced
        // only on success and the list can still be freed.
        if (auto* l = curl_slist_append(headers, line)) headers = l;
    }
};

// The type of the value goes unchanged into a variadic call, so callers must pass exactly what the
// option expects: 0L rather than 0, and a typed null pointer.
template <class T>
bool set(CURL* h, CURLoption opt, T value) {
    return curl_easy_setopt(h, opt, value) == CURLE_OK;
}

}  // namespace

// Applies the same check as perform, so a bad base URL can be reported before a request is made.
// Nullopt means no problem was found.
std::optional<std::string> service_url_problem(std::string_view url) {
    global_init();
    UrlHandle u;
    return check_url(url, u);
}

// Form encoding by bytes: "en US/é" in UTF-8 becomes "en+US%2F%C3%A9". The loop variable is
// unsigned so that bytes above 127 give a valid index into the hex digits.
std::string form_urlencode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Joins the roots into trust_pem_, then asks a throwaway handle whether this libcurl accepts them
// from memory. If it does, no file is made. The blobs only point into trust_pem_, so it must not
// change after construction.
HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    global_init();
    for (auto pem : kavrin_core::net::mozilla_trust_roots()) {
        trust_pem_.append(pem);
        trust_pem_ += '\n';
    }
    if (!options_.test_trust_anchor_pem.empty()) trust_pem_ += options_.test_trust_anchor_pem + "\n";

    Easy probe;
    curl_blob roots{const_cast<char*>(trust_pem_.data()), trust_pem_.size(), CURL_BLOB_NOCOPY};
    if (probe.h && curl_easy_setopt(probe.h, CURLOPT_CAINFO_BLOB, &roots) != CURLE_NOT_BUILT_IN) return;
    // Never the system store: the compiled-in roots go to a file only this process wrote.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative XDG_RUNTIME_DIR falls back to /tmp. Mkdtemp replaces the six X
    // characters in this string and creates the directory for the current user alone.
    std::string dir = (runtime && runtime[0] == '/' ? std::string(runtime) : std::string("/tmp")) + "/velomir-trust-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return;  // every TLS request then fails verification
    trust_dir_ = dir;
    const std::string file = dir + "/roots.pem";
    // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a symbolic link, so the file
    // written is a new one.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::size_t done = 0;
    // One write may take only part of the data, so it goes on from where the last one ended.
    while (done < trust_pem_.size()) {
        const ssize_t n = ::write(fd, trust_pem_.data() + done, trust_pem_.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A partly written file is removed and trust_file_ stays empty, which sends perform to its
    // in-memory branch.
    if (done == trust_pem_.size()) trust_file_ = file;
    else ::unlink(file.c_str());
}

// The file goes first because rmdir removes only an empty directory.
HttpClient::~HttpClient() {
    if (!trust_file_.empty()) ::unlink(trust_file_.c_str());
    if (!trust_dir_.empty()) ::rmdir(trust_dir_.c_str());
}

// Each call has its own handles and Transfer and only reads the members, so calls can run side by
// side on one client. The URL handle is declared before the easy handle so that it is destroyed
// after it.
CommandResult<HttpResponse> HttpClient::perform(const HttpRequest& request) const {
    UrlHandle url;
    if (auto problem = check_url(request.url, url)) return http_command_error(*problem);

    Easy easy;
    if (easy.h == nullptr) return http_command_error("the HTTP client could not be started");
    CURL* h = easy.h;
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.read_body = request.read_body;
    t.max_body = options_.limits.max_body;

    curl_blob roots{const_cast<char*>(trust_pem_.data()), trust_pem_.size(), CURL_BLOB_NOCOPY};
    // An empty value removes the header, so libcurl does not hold back a larger POST body while
    // waiting for a 100 answer.
    easy.header("Expect:");
    if (request.json_body) easy.header("Content-Type: application/json");

    // The chain stops at the first option libcurl refuses, and the request then fails instead of
    // running with a default. Redirects come back as plain statuses, signals are off because this
    // runs on pool threads, and the null CAPATH values drop the system certificate directories.
    // CONNECT headers are kept from on_header, so a proxy's status cannot become the Transfer's.
    bool ok = set(h, CURLOPT_CURLU, url.h) && set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
              set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(h, CURLOPT_FOLLOWLOCATION, 0L) &&
              set(h, CURLOPT_MAXREDIRS, 0L) && set(h, CURLOPT_NOSIGNAL, 1L) &&
              set(h, CURLOPT_USERAGENT, options_.user_agent.c_str()) &&
              set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.limits.connect.count())) &&
              set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.limits.total.count())) &&
              set(h, CURLOPT_SSL_VERIFYPEER, 1L) && set(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
              set(h, CURLOPT_CAPATH, static_cast<char*>(nullptr)) &&
              set(h, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr)) &&
              set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) && set(h, CURLOPT_HTTPHEADER, easy.headers) &&
              set(h, CURLOPT_HEADERFUNCTION, &on_header) && set(h, CURLOPT_HEADERDATA, &t) &&
              set(h, CURLOPT_WRITEFUNCTION, request.read_body ? &on_body : &discard) &&
              set(h, CURLOPT_WRITEDATA, &t) && set(h, CURLOPT_ERRORBUFFER, errbuf);
    const std::string body = request.json_body.value_or(std::string());  // must outlive the transfer
    // Libcurl keeps only a pointer to the body and takes its length from the explicit size.
    // Methods other than POST are sent as GET.
    if (ok && request.method == "POST") {
        ok = set(h, CURLOPT_POST, 1L) && set(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) &&
             set(h, CURLOPT_POSTFIELDS, body.c_str());
    } else if (ok) {
        ok = set(h, CURLOPT_HTTPGET, 1L);
    }
    // CAINFO is cleared first so that a default path built into libcurl adds no roots. An https
    // proxy is checked against the same roots as the service.
    if (ok && trust_file_.empty()) {
        ok = set(h, CURLOPT_CAINFO, static_cast<char*>(nullptr)) && set(h, CURLOPT_CAINFO_BLOB, &roots) &&
             set(h, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr)) && set(h, CURLOPT_PROXY_CAINFO_BLOB, &roots);
    } else if (ok) {
        ok = set(h, CURLOPT_CAINFO, trust_file_.c_str()) && set(h, CURLOPT_PROXY_CAINFO, trust_file_.c_str());
    }
    // Plain http goes only to this machine: straight there, never through a proxy whose own answer
    // could pass for the service's.
    if (ok && !https_url(url)) ok = set(h, CURLOPT_PROXY, "");
    if (!ok) return http_command_error("the HTTP client could not be configured");

    const CURLcode rc = curl_easy_perform(h);
    // A proxy that refused the tunnel has spoken, not the service: a transport failure whatever its status.
    long connect_code = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    // Zero means that no tunnel was asked for. A proxy that answers 407 ends here, before its
    // refusal could be read as a result.
    if (connect_code != 0 && (connect_code < 200 || connect_code > 299))
        return http_command_error(fmt::format("error sending request for url ({}): the proxy refused the tunnel ({})",
                                              request.url, connect_code));
    // Must come before the test of rc, because the deliberate stop also shows up there as an
    // error. A 404 returns its status with no body.
    if (t.stopped_at_head) return HttpResponse{t.status, std::nullopt};
    if (rc != CURLE_OK) {
        if (t.too_large)
            return http_command_error(fmt::format("the response body is larger than {} bytes (url {})",
                                                  options_.limits.max_body, request.url));
        // The buffer starts zeroed, so an empty one means libcurl left no detail and the general
        // text for the code is used.
        const std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return http_command_error(fmt::format("error sending request for url ({}): {}", request.url, detail));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    HttpResponse out{status, std::nullopt};
    // An empty 2xx body gives an empty string, while nullopt says that no body was kept.
    if (request.read_body && status >= 200 && status <= 299) out.body = std::move(t.body);
    return out;
}

// The closure owns both the client and the request, so a transfer under way keeps the client, and
// with it the roots file, alive even if the caller drops its own pointer.
asio::awaitable<CommandResult<HttpResponse>> send(std::shared_ptr<const HttpClient> client,
                                                  asio::any_io_executor blocking, HttpRequest request) {
    return run_blocking<CommandResult<HttpResponse>>(
        std::move(blocking), [client = std::move(client), request = std::move(request)] { return client->perform(request); });
}

}  // namespace pelora_lib
