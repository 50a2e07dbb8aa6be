#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace Zorvan::Bench {

// Runs the registered benchmarks and then prints, for each pair
// (candidate, reference) of benchmark names, the ratio of their
// bytes_per_second counters (the medians when run with
// --benchmark_repetitions). Returns the process exit code.
// A candidate whose time per iteration must stay within atMost times the
// reference's; printed as that time ratio beside its target.
struct TimeTarget {
  std::string candidate;
  std::string reference;
  double atMost;
};

int runWithRatios(int argc, char** argv,
                  const std::vector<std::pair<std::string, std::string>>& pairs,
                  const std::vector<TimeTarget>& times = {});

}  // namespace Zorvan::Bench
