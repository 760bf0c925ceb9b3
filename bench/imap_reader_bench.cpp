// The response reader against libetpan's IMAP parser on the same bytes, delivered in 16 KiB reads:
// a stream of 100,000 summary FETCH responses, and one 50 MiB literal.

#include <benchmark/benchmark.h>
#include <libetpan/libetpan.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imap/conn/reader.hpp"

extern "C" {
// Feeds identical in-memory IMAP bytes to the project's response reader and to libetpan, and
// compares their time and peak heap. The malloc family is replaced for the whole process and keeps
// a running total and a peak, so the C++ and the C parser are measured by the same counters. Both
// runners take at most 16 KiB per read and return the number of untagged responses, which bench()
// checks against the expected count. main() tests the generated data first, then runs the
// benchmarks and prints ratios from the times its reporter kept.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
// Declared ahead for the wrappers and defined further down. Both start as constant zeros, so
// allocations made before main() are counted too.
extern std::size_t g_in_use, g_peak;
inline void count_add(void* p) {
    if (!p) return;
    // Counts the usable size, not the requested one, because free() is given only the pointer and
    // must subtract the same figure.
    g_in_use += malloc_usable_size(p);
    if (g_in_use > g_peak) g_peak = g_in_use;
}
inline void count_sub(void* p) {
    // Clamped so that a block which was never counted cannot wrap the unsigned total below zero.
    if (p) g_in_use -= std::min(g_in_use, malloc_usable_size(p));
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
    // Calls the glibc entry directly; calling malloc here would come back to this wrapper.
    void* p = __libc_malloc(n);
    count_add(p);
    return p;
}
void* calloc(std::size_t a, std::size_t b) {
    void* p = __libc_calloc(a, b);
    count_add(p);
    return p;
}
void* realloc(void* old, std::size_t n) {
    // Read before the call, since the old block may be gone afterwards.
    std::size_t before = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, n);
    // A null result with a nonzero size is a failure that leaves the old block allocated, so it
    // stays counted. With size 0, null means that the block was freed.
    if (p || n == 0) g_in_use -= std::min(g_in_use, before);
    count_add(p);
    return p;
}
void free(void* p) {
    count_sub(p);
    __libc_free(p);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    void* p = __libc_memalign(align, n);
    count_add(p);
    return p;
}
void* memalign(std::size_t align, std::size_t n) {
    void* p = __libc_memalign(align, n);
    count_add(p);
    return p;
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    void* p = __libc_memalign(align, n);
    // Failure is told by the return value, and *out is left untouched.
    if (!p) return 12;
    count_add(p);
    *out = p;
    return 0;
}
}

namespace {

using namespace kavrin_core::imap;

constexpr std::size_t kChunk = 16384;

std::string fetch_stream(int n) {
    std::string s;
    s.reserve(static_cast<std::size_t>(n) * 900);
    const std::string header =
        "From: Some Sender <sender@example.org>\r\nSubject: =?UTF-8?Q?Hello_there?=\r\n"
        "List-Id: <list.example.org>\r\nX-Priority: 3\r\n\r\n";
    // The number in braces comes from header.size(), because a literal is cut by its announced
    // length and a wrong one would shift everything after it.
    for (int i = 1; i <= n; ++i) {
        s += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(1000 + i) +
             " FLAGS (\\Seen $Forwarded) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" RFC822.SIZE 44827 "
             "ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700\" \"Subject number " + std::to_string(i) +
             "\" ((\"Terry Gray\" NIL \"gray\" \"example.org\")) ((\"Terry Gray\" NIL \"gray\" \"example.org\")) "
             "((\"Terry Gray\" NIL \"gray\" \"example.org\")) ((NIL NIL \"imap\" \"example.org\")) NIL NIL NIL "
             "\"<B27397-0100000@example.org>\") "
             "BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"QUOTED-PRINTABLE\" 1152 23 NIL NIL NIL)"
             "(\"APPLICATION\" \"PDF\" (\"NAME\" \"report.pdf\") NIL NIL \"BASE64\" 4554 NIL (\"attachment\" "
             "(\"FILENAME\" \"report.pdf\")) NIL) \"MIXED\" (\"BOUNDARY\" \"b1\") NIL NIL) "
             "BODY[HEADER.FIELDS (FROM SUBJECT LIST-ID X-PRIORITY)] {" + std::to_string(header.size()) + "}\r\n" +
             header + ")\r\n";
    }
    // The tagged line ends the run in both parsers; its tag must match the imap_tag set in
    // run_etpan.
    s += "1 OK Fetch completed.\r\n";
    return s;
}

std::string big_literal(std::size_t size) {
    std::string s = "* 1 FETCH (UID 7 BODY[] {" + std::to_string(size) + "}\r\n";
    std::size_t head = s.size();
    s.resize(head + size);
    for (std::size_t i = 0; i < size; ++i) s[head + i] = static_cast<char>('a' + i % 26);
    // Line breaks overwrite filler instead of being inserted, so the announced length still holds:
    // offsets 76 and 77, then 154 and 155, and so on in steps of 78.
    for (std::size_t i = head + 76; i < s.size(); i += 78) { s[i] = '\r'; s[i + 1] = '\n'; }
    s += ")\r\n1 OK Fetch completed.\r\n";
    return s;
}

// Built on the first call, which bench() makes before any PeakMeter exists, so the input is part
// of the base and not of the measured peak.
const std::string& fetches() { static const std::string s = fetch_stream(100000); return s; }
const std::string& literal() { static const std::string s = big_literal(50u << 20); return s; }

// Heap bytes in use, counted by wrapping the allocator: exact, and cheap enough to leave on.
std::size_t g_in_use = 0;
std::size_t g_peak = 0;

struct PeakMeter {
    std::size_t base;
    // Starts the peak again from the current use, so it is never below base and the subtraction in
    // mib() cannot wrap.
    PeakMeter() : base(g_in_use) { g_peak = g_in_use; }
    // Nothing to do, because count_add raises the peak at each allocation.
    void sample() {}
    double mib() const { return static_cast<double>(g_peak - base) / (1 << 20); }
};

// Ours: the connection's read loop, with the engine's growth rule, collecting what a command collects.
std::size_t run_ours(const std::string& input, PeakMeter& meter) {
    ReadBuffer buf;
    ResponseFramer framer;
    std::vector<ImapResponse> collected;
    std::size_t off = 0;
    while (true) {
        auto r = read_imap_response(buf, framer, "bench.test");
        if (!r.ok()) std::abort();
        // An empty result means that more bytes are needed. One read can hold many responses, so
        // the loop goes on taking them out before it copies more input.
        if (*r) {
            if (std::holds_alternative<Tagged>(**r)) break;
            // Kept until the end so that the peak includes the parsed responses; the tagged line
            // is not among them.
            collected.push_back(std::move(**r));
            continue;
        }
        // Input that ends without a tagged line would otherwise loop forever on copies of zero
        // bytes.
        if (off >= input.size()) std::abort();
        if (buf.free_room() < 32768) {
            // Bytes still lacking for the current frame; the comparison keeps the unsigned
            // subtraction from wrapping.
            std::size_t need = framer.min_frame_len() > buf.size() ? framer.min_frame_len() - buf.size() : 0;
            // Asks for at least 64 KiB and at most 64 MiB. A frame lacking 50 MiB is thus
            // requested in one step instead of many small ones.
            buf.prepare(std::min<std::size_t>(std::max<std::size_t>(65536, need), 64u << 20));
        }
        auto room = buf.prepare(1);
        // Takes whatever room there is, up to one chunk, so both parsers see reads of the same
        // limit.
        std::size_t n = std::min({room.size(), kChunk, input.size() - off});
        std::memcpy(room.data(), input.data() + off, n);
        buf.commit(n);
        off += n;
        meter.sample();
    }
    meter.sample();
    return collected.size();
}

struct MemSource {
    const std::string* input;
    std::size_t off;
    PeakMeter* meter;
};

ssize_t mem_read(mailstream_low* s, void* out, std::size_t len) {
    auto* src = static_cast<MemSource*>(s->data);
    src->meter->sample();
    // Once the input is used up this is 0, which the stream takes as its end.
    std::size_t n = std::min({len, kChunk, src->input->size() - src->off});
    std::memcpy(out, src->input->data() + src->off, n);
    src->off += n;
    return static_cast<ssize_t>(n);
}
// Reports all bytes as written, since there is no server to send to.
ssize_t mem_write(mailstream_low*, const void*, std::size_t len) { return static_cast<ssize_t>(len); }
int mem_close(mailstream_low*) { return 0; }
int mem_fd(mailstream_low*) { return -1; }
// Frees the stream object only; its data points to a local of run_etpan.
void mem_free(mailstream_low* s) { free(s); }
void mem_cancel(mailstream_low*) {}

// The entries are positional and must keep the order of libetpan's driver struct.
mailstream_low_driver mem_driver = {mem_read, mem_write, mem_close, mem_fd, mem_free, mem_cancel,
                                    nullptr, nullptr, nullptr, nullptr, nullptr};

std::size_t run_etpan(const std::string& input, PeakMeter& meter) {
    MemSource src{&input, 0, &meter};
    mailimap* session = mailimap_new(0, nullptr);
    mailstream_low* low = mailstream_low_new(&src, &mem_driver);
    session->imap_stream = mailstream_new(low, kChunk);
    // The session is put by hand into the state it would have after greeting, login and SELECT,
    // with the tag that ends the generated streams.
    session->imap_tag = 1;
    session->imap_state = MAILIMAP_STATE_SELECTED;
    // The parser starts on a line already read into the stream buffer, so the first one is fetched
    // here.
    if (mailimap_read_line(session) == nullptr) std::abort();
    mailimap_response* resp = nullptr;
    int rc = mailimap_parse_response(session, &resp);
    if (rc != MAILIMAP_NO_ERROR) {
        std::fprintf(stderr, "libetpan parse failed: %d\n", rc);
        std::abort();
    }
    meter.sample();
    // The list is null when no untagged data came. The tagged line is not in it, which makes the
    // count comparable with that of run_ours.
    std::size_t count = resp->rsp_cont_req_or_resp_data_list ? clist_count(resp->rsp_cont_req_or_resp_data_list) : 0;
    mailimap_response_free(resp);
    mailimap_free(session);
    return count;
}

void bench(benchmark::State& state, std::size_t (*run)(const std::string&, PeakMeter&),
           const std::string& (*input)(), std::size_t want) {
    const std::string& in = input();
    double peak = 0;
    for (auto _ : state) {
        PeakMeter meter;
        std::size_t got = run(in, meter);
        // A parser that stopped early would look fast, so a wrong count fails the benchmark.
        if (got != want) {
            state.SkipWithError("wrong number of responses");
            return;
        }
        peak = std::max(peak, meter.mib());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["peak_MiB"] = peak;
    // goal: at most 3 times the input, with every response kept as a command keeps them
    state.counters["peak_x_input"] = peak * (1 << 20) / static_cast<double>(in.size());
}

void check_ours_parses_fetches() {
    std::string one = fetch_stream(1);
    auto r = parse_response(std::string_view(one).substr(0, one.find("1 OK")));
    // The seven are UID, FLAGS, INTERNALDATE, RFC822.SIZE, ENVELOPE, BODYSTRUCTURE and the BODY
    // section. run_ours counts responses only, so attributes are checked here.
    if (!r || !std::holds_alternative<Fetch>(*r) || std::get<Fetch>(*r).attributes.size() != 7) {
        std::fprintf(stderr, "generated FETCH does not parse\n");
        std::abort();
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Other aggregates, such as the coefficient of variation, are not run times and could
            // win the minimum below.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            // Built from the name and arguments alone, so that main() finds the entry even when
            // options add a suffix to the displayed name.
            std::string key = r.run_name.function_name;
            if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
            // the fastest run or median: the least disturbed by other load on the machine
            auto [it, fresh] = times.emplace(key, r.GetAdjustedRealTime());
            if (!fresh) it->second = std::min(it->second, r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

BENCHMARK_CAPTURE(bench, fetch100k_ours, run_ours, fetches, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench, fetch100k_libetpan, run_etpan, fetches, 100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench, literal50m_ours, run_ours, literal, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bench, literal50m_libetpan, run_etpan, literal, 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    check_ours_parses_fetches();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (std::string name : {"fetch100k", "literal50m"}) {
        auto ours = reporter.times.find("bench/" + name + "_ours");
        auto theirs = reporter.times.find("bench/" + name + "_libetpan");
        // Skipped when a filter left out either side. Above 1 means that ours is faster: 300 ms
        // against our 100 ms prints 3.00.
        if (ours != reporter.times.end() && theirs != reporter.times.end() && ours->second > 0)
            std::printf("%s: libetpan time / our time = %.2f\n", name.c_str(), theirs->second / ours->second);
    }
    benchmark::Shutdown();
    return 0;
}
