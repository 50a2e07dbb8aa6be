// Cost of one parallel_for (task overhead) over 2 to 8 workers for 2 to 4096
// indices, beside the same loop on the calling thread. The body is a single
// store, so the figures are almost pure overhead.
#include "parallel_for.h"

#include <zorvan/tp.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

const int64_t counts[] = {2, 8, 64, 512, 4096};
const int64_t workerCounts[] = {2, 4, 8};

void plainLoop(benchmark::State& state) {
  const uint64_t count = state.range(0);
  std::vector<uint64_t> out(count);
  for (auto _ : state) {
    for (uint64_t i = 0; i < count; ++i)
      out[i] = i * 3;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void parallelLoop(benchmark::State& state) {
  const uint64_t count = state.range(0);
  Zorvan::Tp::setConcurrencyForTesting(state.range(1));
  std::vector<uint64_t> out(count);
  uint64_t* data = out.data();
  for (auto _ : state) {
    Zorvan::Tp::parallel_for(nullptr, 0, Zorvan::Tp::Span{count}, 1,
                             [data](uint64_t i) { data[i] = i * 3; });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  Zorvan::Tp::setConcurrencyForTesting(0);
}

}  // namespace

int main(int argc, char** argv) {
  zorvan_tp_init();
  for (int64_t count : counts) {
    benchmark::RegisterBenchmark("plain_loop", plainLoop)->Args({count, 1});
    for (int64_t workers : workerCounts)
      benchmark::RegisterBenchmark("parallel_for", parallelLoop)->Args({count, workers})->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  zorvan_tp_fini();
  return 0;
}
