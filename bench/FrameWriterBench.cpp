// Packing updates into data blocks against a plain copy of the same bytes into preallocated
// 1000-byte pieces: packing is the service's whole cost per update, so it should stay near memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "MsgStream/FrameWriter.h"

namespace {

std::map<std::size_t, double> g_packRate, g_copyRate, g_floorRate;
// The pack rate of every single run, for its spread.
std::map<std::size_t, std::vector<double>> g_packRuns;

std::vector<std::uint8_t> update(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31);
    return v;
}

// Reads the update in 1000-byte pieces, as the RFB client hands them over.
void BM_FrameWriter(benchmark::State& state) {
    const auto bytes = update(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto frame = std::make_shared<Frame>();
        FrameWriter writer(*frame);
        writer.beginFrame(true, {0, 0, 1920, 1080}, 32);
        for (std::size_t at = 0; at < bytes.size(); at += 1000) {
            writer.write(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at));
        }
        writer.finishFrame();
        writer.commit();
        benchmark::DoNotOptimize(frame->blockCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
    const auto bytes = update(static_cast<std::size_t>(state.range(0)));
    std::vector<std::vector<std::uint8_t>> pieces((bytes.size() + 999) / 1000,
                                                  std::vector<std::uint8_t>(1000));
    for (auto _ : state) {
        for (std::size_t at = 0, i = 0; at < bytes.size(); at += 1000, ++i) {
            std::memcpy(pieces[i].data(), bytes.data() + at,
                        std::min<std::size_t>(1000, bytes.size() - at));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The least that packing into blocks must write, with no time stamp, frame, records or block
// memory to find: each 1000-byte piece into its own preallocated block behind a cleared header,
// and the rest of the block cleared. Packing cannot beat this rate; its ratio to memcpy is the
// ceiling of the packing's.
void BM_BlockFloor(benchmark::State& state) {
    namespace L = FrameBlockLayout;
    const auto bytes = update(static_cast<std::size_t>(state.range(0)));
    std::vector<DataBlock> blocks(bytes.size() / L::kPayloadSize + 1);
    for (auto _ : state) {
        for (std::size_t at = 0, i = 0; at < bytes.size(); at += L::kPayloadSize, ++i) {
            const std::size_t n = std::min(L::kPayloadSize, bytes.size() - at);
            std::uint8_t* b = blocks[i].data();
            std::memset(b, 0, L::kPayload);
            std::memcpy(b + L::kPayload, bytes.data() + at, n);
            std::memset(b + L::kPayload + n, 0, L::kBlockSize - L::kPayload - n);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t kSizes[] = {8 << 20, 1 << 20, 64 << 10, 1 << 10};

void sizes(benchmark::internal::Benchmark* b) {
    for (auto n : kSizes) b->Arg(n);
}

BENCHMARK(BM_FrameWriter)->Apply(sizes);
BENCHMARK(BM_Memcpy)->Apply(sizes);
BENCHMARK(BM_BlockFloor)->Apply(sizes);

// Collects each run's rate so the comparison can be printed after the table. With repetitions the
// median stands for the size: it comes after the single runs, and the other aggregates (spread,
// variation) are no rates.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const std::string name = run.benchmark_name();
            const auto n = static_cast<std::size_t>(std::stoull(name.substr(name.find('/') + 1)));
            auto& rates = name.rfind("BM_FrameWriter", 0) == 0 ? g_packRate
                          : name.rfind("BM_Memcpy", 0) == 0    ? g_copyRate
                                                               : g_floorRate;
            rates[n] = it->second;
            if (&rates == &g_packRate && run.run_type == Run::RT_Iteration) {
                g_packRuns[n].push_back(it->second);
            }
        }
    }
};

// The machine's speed moves while the benchmark runs (other processes, other guests of the host),
// and a ratio of rates measured seconds apart moves with it. Unless told otherwise, every rate is
// therefore the median of five runs, and the runs of the three benchmarks take turns in random
// order, so that each ratio compares rates measured over the same stretch of time.
std::vector<char*> withDefaults(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    const bool repeated = std::any_of(args.begin(), args.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    if (!repeated) {
        args.push_back(repetitions);
        args.push_back(interleaving);
    }
    args.push_back(nullptr);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args = withDefaults(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%12s %14s %14s %8s %12s %11s %12s\n", "update", "pack MB/s", "memcpy MB/s",
                "ratio", "floor ratio", "pack/floor", "pack spread");
    for (auto n : kSizes) {
        const auto size = static_cast<std::size_t>(n);
        if (!g_packRate.count(size) || !g_copyRate.count(size) || !g_floorRate.count(size))
            continue;
        // The spread of the single pack runs: (fastest - slowest) / slowest.
        const auto& runs = g_packRuns[size];
        const auto [slowest, fastest] = std::minmax_element(runs.begin(), runs.end());
        const double spread = runs.empty() ? 0 : (*fastest - *slowest) / *slowest * 100;
        std::printf("%12zu %14.0f %14.0f %8.2f %12.2f %11.2f %11.0f%%\n", size,
                    g_packRate[size] / 1e6, g_copyRate[size] / 1e6,
                    g_packRate[size] / g_copyRate[size], g_floorRate[size] / g_copyRate[size],
                    g_packRate[size] / g_floorRate[size], spread);
    }
    benchmark::Shutdown();
    return 0;
}
