/*
 * Appends a batch of raw messages to a folder one by one and reports what was imported, what was
 * skipped and why. Each message passes a mail test and a size check before it is sent, and its
 * label and date come from its headers. A refusal costs only that message until refusals pile up,
 * while another kind of error ends the batch. The helpers build the report's texts and keep its
 * list within bounds.
 */
#include "mail_io/append_batch.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/text.hpp"
#include "imap/client/flags.hpp"
#include "imap/client/session.hpp"

namespace pelora_lib::mail_io {

namespace text = kavrin_core::text;
namespace im = kavrin_core::imap;

// Texts past the cap are dropped while the counts go on rising, so the list can be shorter than
// skipped.
void ImportCounts::add_error(std::string text) {
    if (errors.size() < max_report_errors) errors.push_back(std::move(text));
}

void record_stop(ImportCounts& report, std::string reason) {
    if (report.stopped_by) return;
    report.add_error(fmt::format("Stopped: {}", reason));
    report.stopped_by = std::move(reason);
}

namespace {

std::optional<std::uint64_t> limit_value(std::string_view v) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests n * 10 + digit for overflow before computing it: with n = 1844674407370955161, a
        // digit 5 just reaches the 64-bit maximum and a 6 is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::uint32_t add_one(std::uint32_t n) { return n == UINT32_MAX ? n : n + 1; }
std::uint32_t add_sat(std::uint32_t a, std::size_t b) {
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

}  // namespace

std::optional<std::uint64_t> parse_append_limit(const std::vector<std::string>& capabilities) {
    constexpr std::string_view prefix = "APPENDLIMIT=";
    for (const auto& cap : capabilities) {
        if (cap.size() < prefix.size() || !cap.starts_with(prefix)) continue;
        if (auto n = limit_value(std::string_view(cap).substr(prefix.size()))) return n;
    }
    return std::nullopt;
}

std::string append_limit_text(std::uint64_t limit) {
    constexpr std::uint64_t mib = 1048576, kib = 1024;
    // The remainder test rounds up without the overflow that limit + mib - 1 could have: 1572864
    // gives 2 MB, 1048575 gives 1024 KB.
    if (limit >= mib) return fmt::format("{} MB", limit / mib + (limit % mib != 0));
    const std::uint64_t k = limit / kib + (limit % kib != 0);
    return fmt::format("{} KB", k == 0 ? 1 : k);
}

std::string check_message_start(std::string_view message) {
    // The views below point into start, so it must live to the end. The cut at 200 bytes can split
    // a character, whose remains decode to U+FFFD.
    const std::string start = text::lossy_utf8(message.substr(0, 200));
    std::string_view rest = start;
    std::string_view line;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view raw = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (lf != std::string_view::npos && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        line = text::trim(raw);
        if (!line.empty()) break;
    }
    const std::string_view kept = text::take_scalars(line, 40);
    bool plain = !kept.empty();
    for (std::size_t pos = 0; plain && pos < kept.size();) {
        const char32_t c = text::next_scalar(kept, pos);
        // One control character or U+FFFD among the kept characters is enough to leave the quoted
        // start out of the text.
        if (is_control(c) || c == 0xFFFD) plain = false;
    }
    if (!plain) return "not an email message";
    return fmt::format("not an email message (starts with \"{}\")", kept);
}

std::string message_label(const kavrin_core::mbox::MailHeaders& headers) {
    if (auto subject = kavrin_core::mbox::subject_text(headers)) {
        const std::string collapsed = text::collapse_whitespace(*subject);
        if (!collapsed.empty()) return fmt::format("\"{}\"", text::take_scalars(collapsed, 60));
    }
    return "a message without a subject";
}

std::optional<std::int64_t> internal_date_of(const kavrin_core::mbox::MailHeaders& headers, std::int64_t now) {
    const auto date = kavrin_core::mbox::date_value(headers);
    if (!date || date->unix_seconds <= 0 || date->unix_seconds > now) return std::nullopt;
    return date->unix_seconds;
}

asio::awaitable<kavrin_core::Result<BatchResult>> append_batch(im::ImapSession& session, std::string_view folder,
                                                               Batch batch) {
    BatchResult result;
    std::uint32_t refusals = 0;
    const std::optional<std::uint64_t> limit = parse_append_limit(session.connection.capabilities);
    const std::size_t n = batch.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::string& message = batch[i];
        const auto headers = kavrin_core::mbox::read_mail_headers(message);
        if (!headers || !kavrin_core::mbox::looks_like_mail(*headers)) {
            result.add_error(check_message_start(message));
            result.skipped = add_one(result.skipped);
            continue;
        }
        // Made before the message is moved into the append, because a refusal needs it afterwards.
        const std::string label = message_label(*headers);
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const auto date = internal_date_of(*headers, now);
        // A message of exactly the limit is still sent.
        if (limit && message.size() > *limit) {
            result.add_error(
                fmt::format("{}: larger than the {} the server accepts", label, append_limit_text(*limit)));
            result.skipped = add_one(result.skipped);
            continue;
        }
        // g++ 12 cannot take a braced list as a coroutine's call argument
        std::vector<im::MessageFlag> seen(1, im::MessageFlag::Seen);
        auto appended = co_await im::append_message(session, folder, std::move(seen), date, std::move(message));
        if (appended.ok()) {
            result.imported = add_one(result.imported);
            // Only an accepted message resets the run; one skipped before sending neither resets
            // nor extends it.
            refusals = 0;
            continue;
        }
        kavrin_core::CoreError error = std::move(appended).error();
        // A Protocol error is taken as a refusal of this message alone; other kinds end the batch.
        // With nothing counted yet the error itself is returned, otherwise the counts so far are
        // kept with the stop reason and the messages after it stay uncounted.
        if (error.kind != kavrin_core::ErrorKind::Protocol) {
            if (result.imported == 0 && result.skipped == 0) co_return error;
            record_stop(result, error.display());
            co_return result;
        }
        result.add_error(fmt::format("{}: {}", label, error.text));
        result.skipped = add_one(result.skipped);
        if (++refusals < refusals_before_giving_up) continue;
        // With 10 messages and the first 5 refused, i is 4 and rest is 5, so skipped ends at 10.
        const std::size_t rest = n - i - 1;
        result.skipped = add_sat(result.skipped, rest);
        if (rest > 0) {
            // Cuts the list to 19 texts so that the closing one fits within the cap of 20.
            if (result.errors.size() >= max_report_errors - 1) result.errors.resize(max_report_errors - 1);
            result.errors.emplace_back(gave_up_text);
        }
        co_return result;
    }
    co_return result;
}

}  // namespace pelora_lib::mail_io
