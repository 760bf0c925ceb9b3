#pragma once
// What the benchmarks share: heap accounting for peak-heap figures, and a console reporter that keeps
// each benchmark's time so that main() can print ratios.
//
// Include it in exactly one translation unit of a benchmark (each benchmark is one file): it replaces
// the global operator new and delete of the process.
//
//   const auto before = bench::heap_live();  bench::reset_peak();
//   ... work ...
//   state.counters["peak_heap_x"] = double(bench::heap_peak() - before) / input_bytes;
//   bench::TimesReporter r;  benchmark::RunSpecifiedBenchmarks(&r);  r.ratio("BM_A", "BM_B")

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {
inline std::atomic<std::size_t> g_live{0}, g_peak{0};

inline std::size_t heap_live() { return g_live.load(); }
inline std::size_t heap_peak() { return g_peak.load(); }
// The peak starts again from what is live now.
inline void reset_peak() { g_peak = g_live.load(); }

// Times of the benchmarks by name: the median where repetitions give one, else the fastest run (the
// least disturbed by other load on the machine).
class TimesReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            auto [it, fresh] = times.emplace(r.run_name.str(), r.GetAdjustedRealTime());
            if (!fresh) it->second = std::min(it->second, r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // times[a] / times[b], or 0 when either is missing.
    double ratio(const std::string& a, const std::string& b) const {
        auto x = times.find(a), y = times.find(b);
        if (x == times.end() || y == times.end() || y->second <= 0) return 0;
        return x->second / y->second;
    }
};

}  // namespace bench

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const std::size_t size = malloc_usable_size(p);
    const std::size_t live = bench::g_live.fetch_add(size) + size;
    std::size_t peak = bench::g_peak.load();
    while (live > peak && !bench::g_peak.compare_exchange_weak(peak, live)) {}
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    bench::g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop
