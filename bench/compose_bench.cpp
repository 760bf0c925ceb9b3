// Building a message with a 25 MB attachment read from disk, next to base64 of the same bytes alone
// (the work that cannot be avoided), with the peak heap of each. Goal: at most 1.5 times the time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "compose/mime_writer.hpp"
#include "compose/outgoing.hpp"

using namespace kavrin_core;
using namespace kavrin_core::compose;

namespace {

constexpr std::size_t kAttachment = 25u << 20;

// The attachment file, written once and removed at exit.
struct AttachmentFile {
    std::string path;
    AttachmentFile() {
        path = (std::filesystem::temp_directory_path() / ("velomir-bench-" + std::to_string(::getpid()) + ".bin")).string();
        std::mt19937_64 rng(7);
        // The fixed seed gives the same bytes in each run of the program.
        std::string bytes(kAttachment, '\0');
        for (auto& c : bytes) c = static_cast<char>(rng());
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before anyone reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~AttachmentFile() {
        // The error_code overload does not throw on a failed removal; an exception leaving a
        // destructor would end the process.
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
        // The input is allocated already and so is part of this base; only what the iteration adds
        // counts towards the peak.
        const std::size_t before = bench::heap_live();
        bench::reset_peak();
        std::string out;
        base64_lines_append(out, bytes);
        benchmark::DoNotOptimize(out.data());
        state.counters["peak_heap_x"] = static_cast<double>(bench::heap_peak() - before) / kAttachment;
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
        const std::size_t before = bench::heap_live();
        bench::reset_peak();
        auto r = build_outgoing_message({"Ann", "ann@example.org"}, m, "id@example.org", false, o);
        if (!r.ok()) state.SkipWithError(r.error().text.c_str());
        benchmark::DoNotOptimize(r);
        state.counters["peak_heap_x"] = static_cast<double>(bench::heap_peak() - before) / kAttachment;
    }
}
BENCHMARK(BM_BuildWithAttachment)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // ratio() gives 0 when either benchmark was filtered out, and then nothing is printed.
    if (double r = reporter.ratio("BM_BuildWithAttachment", "BM_Base64Alone"); r > 0)
        std::printf("build_outgoing_message / base64 alone: %.2f (goal at most 1.5)\n", r);
    benchmark::Shutdown();
}
