// Summary decoding of FETCH-like items and message details of growing size (time and peak heap).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "bench_support.hpp"
#include "decode/classify.hpp"
#include "decode/detail.hpp"
#include "decode/header.hpp"
#include "decode/structure.hpp"

using namespace kavrin_core;
using namespace kavrin_core::decode;

namespace {

// Measures two decoding jobs on generated mail: turning 10,000 fetched items into message
// summaries, and building the full detail of one raw message at several sizes. The summary half
// prepares envelopes, body trees and header bytes once and then times summarise() over them. The
// detail half builds a MIME message whose bulk sits either in an attachment or in an inline image,
// and also records the peak heap through the counters of bench_support.hpp.
struct FetchItem {
    mail::Envelope envelope;
    mail::BodyTree structure;
    std::string header_fields, preview_bytes;
};

mail::BodyDraft text_leaf(const char* sub) {
    mail::BodyDraft b;
    b.kind = mail::BodyStructure::Kind::Text;
    b.content_type = {"text", sub, mail::BodyParamList{{"charset", "utf-8"}}};
    b.fields.encoding.kind = mail::TransferEncoding::Kind::QuotedPrintable;
    return b;
}

std::vector<FetchItem> make_items(std::size_t n) {
    std::vector<FetchItem> items(n);
    // One builder serves all items, so the loop relies on finish() leaving nothing of the previous
    // envelope behind.
    mail::Envelope::Builder env;
    for (std::size_t i = 0; i < n; ++i) {
        FetchItem& it = items[i];
        using T = mail::Envelope::Text;
        env.set(T::Subject, fmt::format("=?utf-8?q?R=C3=A9union_{}?= about the plan", i));
        env.set(T::Date, "Tue, 02 Jan 2024 09:15:00 +0100");
        env.add_address("=?utf-8?b?2LPYp9ix2Kk=?=", {}, "sara", "example.com");
        env.end_list(mail::Envelope::List::From, true);
        // Two addresses come before To is ended and one before From, so each summary decodes three
        // addresses.
        env.add_address({}, {}, "you", "example.org");
        env.add_address("Bob", {}, "bob", "example.org");
        env.end_list(mail::Envelope::List::To, true);
        env.set(T::MessageId, fmt::format("<m{}@example.com>", i));
        it.envelope = env.finish();
        mail::BodyDraft top;
        top.kind = mail::BodyStructure::Kind::Multipart;
        top.content_type = {"multipart", "alternative", std::nullopt};
        top.parts.push_back(text_leaf("plain"));
        top.parts.push_back(text_leaf("html"));
        it.structure = mail::tree_of(top);
        it.header_fields = fmt::format("List-Id: <l{}.example.com>\r\nImportance: high\r\nReferences: <a@x> <b@x>\r\n"
                                       "In-Reply-To: <b@x>\r\n\r\n", i);
        // The "=" before the second line break is a quoted-printable soft break, so the sentence
        // joins up again once decoded.
        it.preview_bytes = "Hello caf=C3=A9 readers,\r\nthis week we talk about the plan and the numbers for the "
                           "next quarter, with a few charts and a long paragraph that goes on for a while =\r\n"
                           "so that the preview has to be cut at one hundred and eighty characters.";
    }
    return items;
}

MessageSummary summarise(const FetchItem& it) {
    MessageSummary s;
    const auto hint = find_charset_param(it.structure.root());
    // Without a charset parameter in the structure, the header decoding gets no hint at all.
    const std::optional<std::string_view> h = hint ? std::optional<std::string_view>(*hint) : std::nullopt;
    // Dereferenced without a check, because make_items sets a Subject in every envelope.
    s.subject = decode_header_text(*it.envelope.subject(), h);
    auto from = envelope_address_list(it.envelope.from(), h);
    if (!from.empty()) s.from = from.front();
    s.to = envelope_address_list(it.envelope.to(), h);
    const auto fields = parse_header_fields(it.header_fields);
    // Has to follow the filling of s.from, since the check takes the sender as well as the header
    // fields.
    s.is_bulk = is_bulk_by_headers(fields, s.from);
    s.importance = importance_from_headers(fields);
    s.has_attachments = structure_has_attachments(it.structure.root(), false, true);
    if (const HeaderField* f = first_field(fields, "References")) s.references = parse_message_id_list(f->value);
    // The part is chosen from the structure first, because preview_text needs it along with the
    // bytes; with no suitable part the preview keeps its default.
    if (auto part = choose_preview_part(it.structure.root())) s.preview = preview_text(it.preview_bytes, *part);
    return s;
}

void BM_SummaryDecoding(benchmark::State& state) {
    // Built outside the loop, so only decoding is timed. The counter divides the time by
    // iterations times items: 50 ms for one pass over 10,000 items shows as 5 microseconds.
    const auto items = make_items(10000);
    for (auto _ : state) {
        for (const FetchItem& it : items) benchmark::DoNotOptimize(summarise(it));
    }
    // Shown with an SI prefix: "5u" is five microseconds per message.
    state.counters["seconds_per_message"] = benchmark::Counter(
        static_cast<double>(items.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SummaryDecoding)->Unit(benchmark::kMillisecond);

// The bulk of the message is either an attachment (only its size is needed) or an inline image
// that the html references by cid: (decoded and embedded as a data URL).
std::string make_message(std::size_t size, bool embedded) {
    const std::string html = "<html><body><p>Report</p><img src=\"cid:logo\"></body></html>";
    // Base64 turns 3 bytes into 4 characters, so three quarters of the size encodes to about the
    // size asked for: 10,240 gives 7,680 bytes and again 10,240 characters.
    const std::string flat = base64_encode(std::string(size * 3 / 4, 'A'));
    std::string att;
    // Each 76 characters gain a two-byte line break, one byte in 38.
    att.reserve(flat.size() + flat.size() / 38);
    // append() stops at the end of flat, so the last line may be shorter than 76.
    for (std::size_t i = 0; i < flat.size(); i += 76) att.append(flat, i, 76).append("\r\n");
    const std::string logo = embedded ? att : std::string("iVBORw0KGgo=");
    // Must come after logo has taken its copy of the large body; the other way round both parts
    // would be small.
    if (embedded) att = "AAAA";
    // The related part, holding the html and its image, is nested in the mixed one, so boundary y
    // is closed before the next z part begins. The Content-ID has to match the cid: name in the
    // html.
    return "From: A <a@example.com>\r\nTo: b@example.org\r\nSubject: Sized\r\nDate: Tue, 02 Jan 2024 09:15:00 +0100\r\n"
           "Content-Type: multipart/mixed; boundary=z\r\n\r\n"
           "--z\r\nContent-Type: multipart/related; boundary=y\r\n\r\n"
           "--y\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n"
           "--y\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           + logo + "\r\n--y--\r\n"
           "--z\r\nContent-Type: application/octet-stream; name=data.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           att + "\r\n--z--\r\n";
}

void BM_BuildMessageDetail(benchmark::State& state) {
    const std::string raw = make_message(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t base = bench::heap_live();
        bench::reset_peak();
        auto d =
            build_message_detail("INBOX", 1, raw, mail::Flags{}, std::nullopt, static_cast<std::uint32_t>(raw.size()));
        benchmark::DoNotOptimize(d);
        // d is still alive here, so the finished detail is part of the peak. The largest value
        // over the iterations is kept.
        peak = std::max(peak, bench::heap_peak() - base);
    }
    state.counters["message_bytes"] = static_cast<double>(raw.size());
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    // Divides by the real length, which exceeds the size asked for by the line breaks, headers and
    // boundaries.
    state.counters["peak_heap_ratio"] = static_cast<double>(peak) / static_cast<double>(raw.size());
}
// Three sizes (10 KiB, 1 MiB, 20 MiB) times both places for the bulk make six runs.
BENCHMARK(BM_BuildMessageDetail)
    ->ArgsProduct({{10 << 10, 1 << 20, 20 << 20}, {0, 1}})
    ->ArgNames({"bytes", "embedded"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
