// Sorted insert and lookup of 100,000 strings in a byte-sorted KLIBSZLIST,
// beside std::set<std::string> doing the same work in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_sandbox.h"
#include "kest/szlist.h"

namespace {

// Both containers receive one shared, shuffled table of names, so they do the same work in the
// same order. The insert benchmarks build a new container per iteration and release it with the
// timer paused, while the lookup benchmarks build theirs once before timing starts and then search
// for every name. A lookup pass that does not find all kCount names is reported as an error.
constexpr int kCount = 100000;

// Distinct share- and user-like names in random order.
const std::vector<std::string> &Names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        v.reserve(kCount);
        // 1000003 is prime and larger than kCount, so different indexes give different names: i =
        // 127 gives 1005713 % 1000003 = 5710, hence "name_5710_x". The largest product, 99999 *
        // 7919 = 791892081, still fits a 32-bit int; a much larger kCount would overflow it.
        for (int i = 0; i < kCount; ++i) v.push_back("name_" + std::to_string(i * 7919 % 1000003) + "_x");
        std::shuffle(v.begin(), v.end(), std::mt19937(42));
        return v;
    }();
    return names;
}

KLIBSZLIST *BuildList()
{
    KLIBSZLIST *p = KLIBCSzListAlloc(0);
    // The order is chosen while the list is still empty, so the pushes below are the sorted
    // inserts being measured.
    KLIBCSzListSort(p, KLIBSZLIST_SORT_BYTE);
    for (const auto &s : Names()) KLIBCSzListPush(&p, s.c_str());
    return p;
}

void BM_SzListSortedInsert(benchmark::State &state)
{
    for (auto _ : state) {
        KLIBSZLIST *p = BuildList();
        benchmark::DoNotOptimize(p);
        state.PauseTiming();
        KLIBCSzListFree(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdSetInsert(benchmark::State &state)
{
    for (auto _ : state) {
        auto *s = new std::set<std::string>;
        for (const auto &n : Names()) s->insert(n);
        benchmark::DoNotOptimize(s);
        state.PauseTiming();
        delete s;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_SzListLookup(benchmark::State &state)
{
    KLIBSZLIST *p = BuildList();
    for (auto _ : state) {
        long found = 0;
        // A result of zero or more counts as a hit, since index 0 is a valid position.
        for (const auto &s : Names()) found += KLIBCSzListFind(p, s.c_str()) >= 0;
        if (found != kCount) state.SkipWithError("lookup missed");
        benchmark::DoNotOptimize(found);
    }
    KLIBCSzListFree(p);
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_StdSetLookup(benchmark::State &state)
{
    std::set<std::string> s(Names().begin(), Names().end());
    for (auto _ : state) {
        long found = 0;
        for (const auto &n : Names()) found += s.count(n);
        if (found != kCount) state.SkipWithError("lookup missed");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(BM_SzListSortedInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzListLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetLookup)->Unit(benchmark::kMillisecond);

BENCHSANDBOX_MAIN("bench_szlist")
