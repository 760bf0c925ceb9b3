// Building a message with a 25 MB attachment read from disk, next to base64 of the same bytes alone
// (the work that cannot be avoided), with the peak heap of each. Goal: at most 1.5 times the time.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <string>

#include "compose/mime_writer.hpp"
#include "compose/outgoing.hpp"

using namespace kavrin_core;
using namespace kavrin_core::compose;

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::size_t> g_live{0}, g_peak{0};
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {}
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr std::size_t kAttachment = 25u << 20;

// The attachment file, written once and removed at exit.
struct AttachmentFile {
    std::string path;
    AttachmentFile() {
        path = (std::filesystem::temp_directory_path() / ("velomir-bench-" + std::to_string(::getpid()) + ".bin")).string();
        std::mt19937_64 rng(7);
        std::string bytes(kAttachment, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~AttachmentFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::string& attachment_path() {
    static const AttachmentFile file;
    return file.path;
}

void BM_Base64Alone(benchmark::State& state) {
    std::string bytes(kAttachment, '\x5a');
    for (auto _ : state) {
        const std::size_t before = g_live.load();
        g_peak = before;
        std::string out;
        base64_lines_append(out, bytes);
        benchmark::DoNotOptimize(out.data());
        state.counters["peak_heap_x"] = static_cast<double>(g_peak.load() - before) / kAttachment;
    }
}
BENCHMARK(BM_Base64Alone)->Unit(benchmark::kMillisecond);

void BM_BuildWithAttachment(benchmark::State& state) {
    OutgoingMessage m;
    m.to = {{"Bob", "bob@example.org"}};
    m.subject = "Report";
    m.html = "<p>The report is attached.</p>";
    m.attachments = {{"report.bin", "application/octet-stream", std::nullopt, attachment_path()}};
    BuildOptions o;
    o.read_file = permitted_file_reader([](const std::string&) { return true; });
    for (auto _ : state) {
        const std::size_t before = g_live.load();
        g_peak = before;
        auto r = build_outgoing_message({"Ann", "ann@example.org"}, m, "id@example.org", false, o);
        if (!r.ok()) state.SkipWithError(r.error().text.c_str());
        benchmark::DoNotOptimize(r);
        state.counters["peak_heap_x"] = static_cast<double>(g_peak.load() - before) / kAttachment;
    }
}
BENCHMARK(BM_BuildWithAttachment)->Unit(benchmark::kMillisecond);

// The console output, and the ratio of the build to base64 alone at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double base = times_["BM_Base64Alone"], build = times_["BM_BuildWithAttachment"];
        if (base > 0 && build > 0) std::printf("build_outgoing_message / base64 alone: %.2f (goal at most 1.5)\n", build / base);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
