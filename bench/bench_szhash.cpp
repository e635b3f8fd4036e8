// Set and get of 100,000 keys in a KLIBSZHASH, beside
// std::unordered_map<std::string, std::string> doing the same in the same run.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_sandbox.h"
#include "kest/szhash.h"

namespace {

// Feeds both containers from one shared table of pairs, so they see the same keys in the same
// order. The set benchmarks fill a new container in every iteration and release it with the timer
// paused. The get benchmarks fill one container before the loop and look up every key in each
// iteration. Items processed is iterations times kCount, so the reported rates are per key.
constexpr int kCount = 100000;

struct Pair {
    std::string key, value;
};

// Configuration-like keys and values.
const std::vector<Pair> &Pairs()
{
    // Built on the first call and kept for the whole run; the fixed seed gives the same values in
    // every run.
    static const std::vector<Pair> pairs = [] {
        std::vector<Pair> v;
        std::mt19937 rng(42);
        v.reserve(kCount);
        // The index makes each key distinct, so a full container holds kCount entries; values fall
        // in 0 to 99999 and may repeat.
        for (int i = 0; i < kCount; ++i)
            v.push_back({"option_" + std::to_string(i), "value-" + std::to_string(rng() % 100000)});
        return v;
    }();
    return pairs;
}

KLIBSZHASH *BuildHash()
{
    KLIBSZHASH *h = KLIBCSzHashAlloc(0);
    // The handle goes in by address, so the pointer returned is the one h holds after the last
    // set.
    for (const auto &p : Pairs()) KLIBCSzHashSetValue(&h, p.key.c_str(), p.value.c_str());
    return h;
}

void BM_SzHashSet(benchmark::State &state)
{
    for (auto _ : state) {
        KLIBSZHASH *h = BuildHash();
        benchmark::DoNotOptimize(h);
        state.PauseTiming();
        KLIBCSzHashFree(h);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_UnorderedMapSet(benchmark::State &state)
{
    for (auto _ : state) {
        auto *m = new std::unordered_map<std::string, std::string>;
        for (const auto &p : Pairs()) (*m)[p.key] = p.value;
        benchmark::DoNotOptimize(m);
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_SzHashGet(benchmark::State &state)
{
    KLIBSZHASH *h = BuildHash();
    for (auto _ : state) {
        long found = 0;
        for (const auto &p : Pairs()) found += KLIBCSzHashGetValue(h, p.key.c_str()) != nullptr;
        // Every key was set before the loop, so a count below kCount means a lookup failed and the
        // timing is void.
        if (found != kCount) state.SkipWithError("get missed");
        benchmark::DoNotOptimize(found);
    }
    KLIBCSzHashFree(h);
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_UnorderedMapGet(benchmark::State &state)
{
    std::unordered_map<std::string, std::string> m;
    for (const auto &p : Pairs()) m[p.key] = p.value;
    for (auto _ : state) {
        long found = 0;
        for (const auto &p : Pairs()) found += m.count(p.key);
        if (found != kCount) state.SkipWithError("get missed");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

}  // namespace

BENCHMARK(BM_SzHashSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SzHashGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapGet)->Unit(benchmark::kMillisecond);

BENCHSANDBOX_MAIN("bench_szhash")
