// The mbox codec over 512 MiB against a plain buffered line scan of the same bytes: splitting a file read
// in 256 KiB pieces into batches of messages, and writing messages in batches to a file. Prints both
// ratios (goal: at most 1.5) and the heap peak of each run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mbox/mbox.hpp"
#include "mbox/splitter.hpp"

extern "C" {
// glibc's own entry points. The replacements below must go through these, because calling malloc
// from inside malloc would recurse without end.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
// Shared by the allocation hooks and PeakMeter. Plain integers updated without synchronisation, so
// the figures hold only while one thread allocates at a time.
std::size_t g_in_use = 0, g_peak = 0;
// Counts the usable size, not the requested one, since free gets nothing but the pointer and has
// to subtract the same amount that was added.
inline void count_add(void* p) {
    if (!p) return;
    g_in_use += malloc_usable_size(p);
    if (g_in_use > g_peak) g_peak = g_in_use;
}
inline void count_sub(void* p) {
    // Clamped at zero: a block that was handed out without being counted would otherwise wrap the
    // unsigned total to a huge value.
    if (p) g_in_use -= std::min(g_in_use, malloc_usable_size(p));
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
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
    // Read before the call, because the old block may already be gone when realloc returns.
    std::size_t before = old ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, n);
    // A failed realloc leaves the old block alive, so it stays counted; with n == 0 a null result
    // means it was freed. The old size comes off before the new one goes on, so growing 1 MiB to 2
    // MiB shows as +1 MiB even if both blocks existed during the copy.
    if (p || n == 0) g_in_use -= std::min(g_in_use, before);
    count_add(p);
    return p;
}
void free(void* p) {
    // Must precede the release, as the size is read from the block itself.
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
    // The error is the return value, as posix_memalign prescribes, and *out stays untouched.
    if (!p) return 12;
    count_add(p);
    *out = p;
    return 0;
}
}

namespace {

using namespace kavrin_core::mbox;
namespace fs = std::filesystem;

constexpr std::size_t kTotal = std::size_t{512} << 20;
constexpr std::size_t kReadBuffer = 262144;
constexpr std::size_t kBatchMessages = 50;
constexpr std::size_t kBatchBytes = 8388608;
// Larger than kBatchBytes, so this one message overfills a batch by itself.
constexpr std::size_t kBigMessage = std::size_t{20} << 20;

// Restarts the global peak at what is in use now, so mib() gives the growth since construction and
// leaves out memory held earlier, such as the corpus. A second meter would reset the peak under
// the first, so only one may be measuring at a time.
struct PeakMeter {
    std::size_t base;
    PeakMeter() : base(g_in_use) { g_peak = g_in_use; }
    double mib() const { return static_cast<double>(g_peak - base) / (1 << 20); }
};

// About 4 KiB of CR LF mail, a few lines of which need quoting.
std::string sample_message(int i) {
    std::string m = "Return-Path: <sender" + std::to_string(i) + "@example.org>\r\n"
                    "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i) + "@example.org>\r\n"
                    "To: reader@example.org\r\nSubject: Message number " + std::to_string(i) + "\r\n"
                    "Date: Wed, 17 Jul 1996 02:23:25 -0700\r\nMessage-ID: <" + std::to_string(i) + "@example.org>\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    int line = 0;
    // Stops at the first line that reaches 4,000 bytes, so a message overshoots by less than one
    // line.
    while (m.size() < 4000) {
        if (line % 17 == 5) m += "From the desk of the sender, as quoted text often begins\r\n";
        else if (line % 23 == 9) m += ">From an earlier reply that was quoted once already\r\n";
        else m += "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor " + std::to_string(line) + "\r\n";
        ++line;
    }
    return m;
}

std::string big_message() {
    std::string m = "From: big@example.org\r\nSubject: big\r\n\r\n";
    while (m.size() < kBigMessage) m += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
    return m;
}

// Stands for 512 MiB of mail while holding only 64 small texts and the big one: message(i) repeats
// the pool by index, so messages 1 and 65 share a text unless one of them is at big_at.
struct Corpus {
    std::vector<std::string> pool;
    std::string big;
    std::size_t count = 0;     // messages in all, the big one included
    std::size_t big_at = 0;
    const std::string& message(std::size_t i) const { return i == big_at ? big : pool[i % pool.size()]; }
};

const Corpus& corpus() {
    static const Corpus c = [] {
        Corpus c;
        for (int i = 0; i < 64; ++i) c.pool.push_back(sample_message(i));
        c.big = big_message();
        const std::size_t small = c.pool[0].size();
        // Sized by the first pool entry; the others differ by a few bytes, so the total is close
        // to kTotal, not exact. That makes roughly 127,000 messages.
        c.count = (kTotal - c.big.size()) / small + 1;
        // In the middle, so that ordinary batches run both before and after the big message.
        c.big_at = c.count / 2;
        return c;
    }();
    return c;
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "velomir-mbox-bench-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so tmpl holds the real name only after this
        // call.
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~TempDir() { fs::remove_all(path); }
};

TempDir& temp() {
    // Static, so the directory outlives the separate benchmarks that share it and is removed at
    // normal exit.
    static TempDir d;
    return d;
}

void write_all(int fd, std::string_view bytes) {
    // write may take only part of the bytes, so the rest is offered again. An empty view writes
    // nothing, which lets callers flush a last batch without checking it.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) std::abort();
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The file to split: our own export of the corpus, made once.
const std::string& mbox_file() {
    static const std::string path = [] {
        const std::string p = (temp().path / "corpus.mbox").string();
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::abort();
        const Corpus& c = corpus();
        std::string batch;
        for (std::size_t i = 0; i < c.count; ++i) {
            append_mbox_message(batch, "17-Jul-1996 02:44:25 -0700", c.message(i));
            // Checked after the append, so a batch can pass 8 MiB by up to one message.
            if (batch.size() >= kBatchBytes) {
                write_all(fd, batch);
                batch.clear();
            }
        }
        write_all(fd, batch);
        ::close(fd);
        return p;
    }();
    return path;
}

// Batches as the import's reader makes them: handed over at 50 messages or 8 MiB.
struct Batcher {
    std::vector<std::string> batch;
    // bytes restarts with each batch, while messages runs over the whole file and is the count
    // that bench() verifies. A last batch that is not full is never handed over, but its messages
    // are counted.
    std::size_t bytes = 0, messages = 0;
    void add(std::string&& m) {
        bytes += m.size();
        ++messages;
        batch.push_back(std::move(m));
        // Small messages reach the count first (50 of 4 KB are about 200 KB); the byte limit is
        // what ends the batch holding the 20 MiB one.
        if (batch.size() >= kBatchMessages || bytes >= kBatchBytes) {
            benchmark::DoNotOptimize(batch.data());
            batch.clear();
            bytes = 0;
        }
    }
};

std::size_t split_ours(PeakMeter&) {
    const int fd = ::open(mbox_file().c_str(), O_RDONLY);
    std::vector<char> buf(kReadBuffer);
    MailFileSplitter s{"corpus.mbox"};
    Batcher b;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) std::abort();
        if (n == 0) break;
        std::string_view in(buf.data(), static_cast<std::size_t>(n));
        while (auto m = s.next(in)) b.add(std::move(*m));
    }
    // The last message has no separator after it to close it, so it comes out only at the end of
    // input.
    if (auto m = s.finish()) b.add(std::move(*m));
    ::close(fd);
    return b.messages;
}

// The baseline: lines cut from the same buffered reads and gathered into messages at each "From " line.
std::size_t split_plain(PeakMeter&) {
    const int fd = ::open(mbox_file().c_str(), O_RDONLY);
    std::vector<char> buf(kReadBuffer);
    // carry holds a line cut off by the end of a read, current the message gathered so far.
    std::string carry, current;
    Batcher b;
    bool started = false;
    auto line = [&](std::string_view l) {
        if (l.starts_with("From ")) {
            if (started) b.add(std::move(current));
            // A moved-from string has unspecified contents, so a fresh one is assigned. This also
            // drops text that came before the first separator.
            current = std::string();
            started = true;
            return;
        }
        current.append(l);
    };
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) std::abort();
        if (n == 0) break;
        std::string_view in(buf.data(), static_cast<std::size_t>(n));
        while (!in.empty()) {
            const char* lf = static_cast<const char*>(std::memchr(in.data(), '\n', in.size()));
            if (!lf) {
                carry.append(in);
                break;
            }
            const std::size_t end = static_cast<std::size_t>(lf - in.data()) + 1;
            // A line that lies whole in the buffer is passed on without a copy; only one that
            // straddles two reads is joined in carry.
            if (carry.empty()) line(in.substr(0, end));
            else {
                carry.append(in.substr(0, end));
                line(carry);
                carry.clear();
            }
            in.remove_prefix(end);
        }
    }
    if (!carry.empty()) line(carry);
    if (started) b.add(std::move(current));
    ::close(fd);
    return b.messages;
}

std::size_t write_ours(PeakMeter&) {
    const std::string p = (temp().path / "written.mbox").string();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const Corpus& c = corpus();
    std::string batch;
    std::size_t in_batch = 0, batch_raw = 0;
    for (std::size_t i = 0; i < c.count; ++i) {
        const std::string& m = c.message(i);
        append_mbox_message(batch, "17-Jul-1996 02:44:25 -0700", m);
        // Counts the message before formatting, so the batch limits fall at the same messages here
        // as in write_plain.
        batch_raw += m.size();
        if (++in_batch >= kBatchMessages || batch_raw >= kBatchBytes) {
            write_all(fd, batch);
            batch.clear();
            in_batch = batch_raw = 0;
        }
    }
    write_all(fd, batch);
    ::close(fd);
    return c.count;
}

// The baseline: each message's lines cut the same way and copied with LF ends, no quoting, no dates.
std::size_t write_plain(PeakMeter&) {
    const std::string p = (temp().path / "plain.mbox").string();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const Corpus& c = corpus();
    std::string batch;
    std::size_t in_batch = 0, batch_raw = 0;
    for (std::size_t i = 0; i < c.count; ++i) {
        std::string_view m = c.message(i);
        batch_raw += m.size();
        batch += "From MAILER-DAEMON Wed Jul 17 09:44:25 1996\n";
        while (!m.empty()) {
            const char* lf = static_cast<const char*>(std::memchr(m.data(), '\n', m.size()));
            // The slice runs through the LF, so bytes are copied as they stand, CR included; a
            // last line without an LF is taken whole.
            const std::size_t end = lf ? static_cast<std::size_t>(lf - m.data()) + 1 : m.size();
            batch.append(m.substr(0, end));
            m.remove_prefix(end);
        }
        batch += '\n';
        if (++in_batch >= kBatchMessages || batch_raw >= kBatchBytes) {
            write_all(fd, batch);
            batch.clear();
            in_batch = batch_raw = 0;
        }
    }
    write_all(fd, batch);
    ::close(fd);
    return c.count;
}

void bench(benchmark::State& state, std::size_t (*run)(PeakMeter&)) {
    // The corpus and the file are built on first use, so both are asked for before the loop to
    // keep that work out of the time and the peak.
    const std::size_t want = corpus().count;
    (void)mbox_file();
    double peak = 0;
    for (auto _ : state) {
        PeakMeter meter;
        const std::size_t got = run(meter);
        // A miscount voids the run, since a time for the wrong work would distort the ratio.
        if (got != want) {
            state.SkipWithError("wrong number of messages");
            return;
        }
        peak = std::max(peak, meter.mib());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    state.counters["peak_MiB"] = peak;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Aggregates include the standard deviation, which would win the minimum below and
            // falsify the ratio.
            if (r.run_type == Run::RT_Aggregate) continue;
            // CPU time: the kernel's write-back of the written file lands on other threads at random
            const std::string key = r.run_name.function_name;
            // The function name, such as "bench/split512m_ours", is the same for each repetition,
            // so the repetitions meet under one key, the one main() looks up.
            auto [it, fresh] = times.emplace(key, r.GetAdjustedCPUTime());
            if (!fresh) it->second = std::min(it->second, r.GetAdjustedCPUTime());  // the least disturbed run
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// One iteration is a full pass over the 512 MiB; the five repetitions give RatioReporter passes to
// pick the fastest from.
BENCHMARK_CAPTURE(bench, split512m_ours, split_ours)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK_CAPTURE(bench, split512m_plain, split_plain)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK_CAPTURE(bench, write512m_ours, write_ours)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK_CAPTURE(bench, write512m_plain, write_plain)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(false);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (std::string name : {"split512m", "write512m"}) {
        auto ours = reporter.times.find("bench/" + name + "_ours");
        auto plain = reporter.times.find("bench/" + name + "_plain");
        // A benchmark filter on the command line can leave out one half of a pair; then no ratio
        // is printed.
        if (ours != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
            std::printf("%s: our CPU time / plain line scan = %.2f (goal: at most 1.50)\n", name.c_str(),
                        ours->second / plain->second);
    }
    benchmark::Shutdown();
    return 0;
}
