/*
 * Runs the registered benchmarks through a console reporter that also keeps throughput by run
 * name, then prints quotients of the kept rates. The map filled during the run is the only link
 * between the two steps, so names must match exactly. A missing name or a zero divisor prints
 * nothing.
 */
#include "comparison_reporter.h"

#include <cstdio>
#include <map>

namespace Zorvan::Bench {
namespace {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the median stands for the benchmark.
    for (const Run& run : runs) {
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median")
        continue;
      auto counter = run.counters.find("bytes_per_second");
      // The run name carries no aggregate suffix, so the median, reported after the repetitions,
      // overwrites their values under the same key.
      if (counter != run.counters.end())
        throughput[run.run_name.str()] = counter->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> throughput;
};

}  // namespace

int runWithRatios(int argc, char** argv,
                  const std::vector<std::pair<std::string, std::string>>& pairs,
                  const std::vector<TimeTarget>& times) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows; anything left ends the run with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& [candidate, reference] : pairs) {
    auto a = reporter.throughput.find(candidate), b = reporter.throughput.find(reference);
    if (a != reporter.throughput.end() && b != reporter.throughput.end() && b->second > 0)
      std::printf("ratio %-40s / %-40s = %.3f\n", candidate.c_str(), reference.c_str(),
                  a->second / b->second);
  }
  // Equal work per iteration: the time ratio is the rates' inverse.
  for (const TimeTarget& time : times) {
    auto a = reporter.throughput.find(time.candidate), b = reporter.throughput.find(time.reference);
    // The candidate's rate is the divisor here: 50 against a reference of 100 prints 2.000, twice
    // the time.
    if (a != reporter.throughput.end() && b != reporter.throughput.end() && a->second > 0)
      std::printf("time ratio %-40s / %-40s = %.3f (target <= %.2f)\n", time.candidate.c_str(),
                  time.reference.c_str(), b->second / a->second, time.atMost);
  }
  return 0;
}

}  // namespace Zorvan::Bench
