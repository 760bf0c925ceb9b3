// remember_contacts for one page of 50 senders against a map of 0, 1,000 and 10,000 contacts:
// the page written once (as the application does it) against one write per message (the baseline,
// the form a page used to cost). Counters: bytes written and flushes per page.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "store/atomic_file.hpp"
#include "store/contacts.hpp"

namespace {

using namespace pelora_lib;

struct Fixture {
    explicit Fixture(int stored) {
        char tmpl[] = "/tmp/velomir-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        store = load_store(dir);
        for (int i = 0; i < stored; ++i) {
            const std::string key = "stored" + std::to_string(i) + "@example.org";
            store->contacts.emplace(key, Contact{key, "Stored Person", 3, "2024-01-01T00:00:00Z"});
        }
        for (int i = 0; i < 50; ++i)
            page.push_back({"sender" + std::to_string(i) + "@example.net", "Sender " + std::to_string(i),
                            "2024-06-" + std::to_string(10 + i % 20) + "T08:00:00Z"});
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    std::unique_ptr<Store> store;
    std::vector<SeenSender> page;
};

template <bool batched>
void remember_page(benchmark::State& st) {
    Fixture f(static_cast<int>(st.range(0)));
    const auto bytes0 = atomic_write_stats.bytes.load();
    const auto flushes0 = atomic_write_stats.flushes.load();
    for (auto _ : st) {
        if constexpr (batched) {
            remember_contacts(*f.store, f.page);
        } else {
            for (const auto& s : f.page) remember_contacts(*f.store, s);
        }
    }
    const double pages = static_cast<double>(st.iterations());
    st.counters["bytes_per_page"] = static_cast<double>(atomic_write_stats.bytes.load() - bytes0) / pages;
    st.counters["flushes_per_page"] = static_cast<double>(atomic_write_stats.flushes.load() - flushes0) / pages;
}

void BM_RememberPage(benchmark::State& st) { remember_page<true>(st); }
void BM_RememberOneByOne_Baseline(benchmark::State& st) { remember_page<false>(st); }

BENCHMARK(BM_RememberPage)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RememberOneByOne_Baseline)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
