// Filtering through second-order sections: the execute exports on
// Butterworth low-pass states of 1, 2, 4 and 8 sections, beside scipy's
// sosfilt on the same rows and samples (timed inside one Python process
// started in this run, best of several calls, loading untimed) and beside a
// plain transposed-direct-form-II loop in this process; whole 2^20-sample
// signals and 4096-sample blocks.
#include "comparison_reporter.h"

#include <zorvan/m.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Must stay a whole multiple of blockSize, here 256 blocks: the block loops below index full
// blocks and do not handle a shorter last one.
constexpr int64_t sampleCount = 1 << 20;
constexpr int64_t blockSize = 4096;
const int sectionCounts[] = {1, 2, 4, 8};

struct StateDeleter {
  void operator()(zorvan_m_filter_state* state) const { zorvan_m_filter_state_destroy(state); }
};
using FilterPtr = std::unique_ptr<zorvan_m_filter_state, StateDeleter>;

// Passes twice the section count as the order, since each second-order section takes two: 8
// sections ask for order 16. The returned pointer owns the state and destroys it.
FilterPtr lowPass(int sections) {
  zorvan_m_filter_state* state = nullptr;
  if (zorvan_m_filter_iir_butterworth(0, static_cast<uint8_t>(2 * sections), &state, 1000, 100,
                                      0) != 0)
    throw std::runtime_error("design failed");
  return FilterPtr(state);
}

// Copies the rows into one flat array, six coefficients after six, so the result stays usable once
// the state is destroyed.
std::vector<double> rowsOf(zorvan_m_filter_state* state) {
  double** rows = nullptr;
  uint64_t count = 0;
  zorvan_m_filter_iir_get_sos(state, &rows, &count);
  std::vector<double> flat;
  for (uint64_t r = 0; r < count; ++r)
    flat.insert(flat.end(), rows[r], rows[r] + 6);
  return flat;
}

// The fixed seed makes every call return the same sequence, so the exports, the plain loop and
// scipy all filter identical input. The seed must not be zero, as shifts and xors would keep it
// zero for ever.
std::vector<double> samples() {
  std::vector<double> x(sampleCount);
  uint64_t seed = 88172645463325252ull;
  for (double& v : x) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    // The shift keeps the top 53 bits, which a double holds exactly; scaling by 2^-53 gives [0,
    // 1), and the subtraction centres it to [-0.5, 0.5).
    v = static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.5;
  }
  return x;
}

template <typename T>
int32_t executeExport(const T* in, T* out, uint64_t n, zorvan_m_filter_state* state) {
  // The branch must be chosen at compile time: with a plain if, both calls would be compiled for
  // each T and one would get pointers of the wrong type.
  if constexpr (sizeof(T) == 8)
    return zorvan_m_filter_execute_f64(in, out, n, state);
  else
    return zorvan_m_filter_execute_f32(in, out, n, state);
}

void setSamples(benchmark::State& state, size_t sampleSize) {
  state.SetItemsProcessed(state.iterations() * sampleCount);
  state.SetBytesProcessed(state.iterations() * sampleCount * static_cast<int64_t>(sampleSize));
}

template <typename T>
void ours(benchmark::State& state) {
  const FilterPtr filter = lowPass(static_cast<int>(state.range(0)));
  const int64_t block = state.range(1);
  const std::vector<double> x = samples();
  // Conversion to T happens here, before the timed loop, so the float runs do not pay for it.
  std::vector<T> in(x.begin(), x.end()), out(in.size());
  for (auto _ : state) {
    // With block equal to sampleCount this makes one call; with 4096 it makes 256, all on the same
    // filter state.
    for (int64_t at = 0; at < sampleCount; at += block)
      executeExport<T>(&in[at], &out[at], static_cast<uint64_t>(block), filter.get());
    benchmark::DoNotOptimize(out.data());
  }
  setSamples(state, sizeof(T));
}

// The plain loop a caller would write: rows and delay line in arrays, each
// sample through every section in order.
template <typename T>
void plainLoop(benchmark::State& state) {
  const FilterPtr filter = lowPass(static_cast<int>(state.range(0)));
  const int64_t block = state.range(1);
  const std::vector<double> rows = rowsOf(filter.get());
  const std::vector<T> c(rows.begin(), rows.end());
  const size_t sections = c.size() / 6;
  // Two delay values per section, kept outside the loops so that each block continues where the
  // previous one ended.
  std::vector<T> z(2 * sections, T(0));
  const std::vector<double> x = samples();
  std::vector<T> in(x.begin(), x.end()), out(in.size());
  for (auto _ : state) {
    for (int64_t at = 0; at < sampleCount; at += block) {
      for (int64_t i = at; i < at + block; ++i) {
        T v = in[i];
        for (size_t s = 0; s < sections; ++s) {
          // A row holds b0, b1, b2, a0, a1, a2. The a0 at 6 * s + 3 is not read, so the rows must
          // be normalised to a0 = 1. With b = 1, 2, 1, a1 = 0.5, a2 = 0 and zero delays, an input
          // of 1 gives y = 1 and delays 1.5 and 1; a following 0 gives y = 1.5.
          const T y = c[6 * s] * v + z[2 * s];
          // Reads the old second delay value, so it has to run before the next line overwrites it.
          z[2 * s] = c[6 * s + 1] * v + z[2 * s + 1] - c[6 * s + 4] * y;
          z[2 * s + 1] = c[6 * s + 2] * v - c[6 * s + 5] * y;
          v = y;
        }
        out[i] = v;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  setSamples(state, sizeof(T));
}

// Takes the sample file as argument and one "name path block" request per line on stdin, and
// prints two result lines for each, f64 and f32. The first run() is an untimed warm-up before the
// best of seven. In block mode zi carries the delays from slice to slice, starting from zero.
const char* const scipyScript = R"PY(
import sys, time
import numpy as np
from scipy import signal

x64 = np.fromfile(sys.argv[1], dtype=np.float64)
for line in sys.stdin:
    name, path, block = line.split()
    block = int(block)
    rows = np.fromfile(path, dtype=np.float64).reshape(-1, 6)
    for precision, dtype in (("f64", np.float64), ("f32", np.float32)):
        s = rows.astype(dtype)
        x = x64.astype(dtype)
        def run():
            if block >= len(x):
                signal.sosfilt(s, x)
                return
            zi = np.zeros((s.shape[0], 2), dtype=dtype)
            for at in range(0, len(x), block):
                _, zi = signal.sosfilt(s, x[at:at + block], zi=zi)
        run()
        best = float("inf")
        for _ in range(7):
            start = time.perf_counter()
            run()
            best = min(best, time.perf_counter() - start)
        print(name, precision, block, repr(best))
)PY";

// Seconds per call of sosfilt, keyed by "<sections>/<block>/<precision>".
std::map<std::string, double> timeScipy() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char directory[] = "/tmp/sosfilt-bench-XXXXXX";
  if (mkdtemp(directory) == nullptr)
    throw std::runtime_error("no temporary directory");
  const std::string dir = directory;
  // Raw native doubles without a header, the layout np.fromfile expects.
  auto write = [](const std::string& path, const std::vector<double>& values) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(values.data(), sizeof(double), values.size(), f);
    std::fclose(f);
  };
  write(dir + "/x", samples());
  std::string requests;
  for (int sections : sectionCounts) {
    const std::string rowsPath = dir + "/rows" + std::to_string(sections);
    write(rowsPath, rowsOf(lowPass(sections).get()));
    for (int64_t block : {sampleCount, blockSize})
      requests += std::to_string(sections) + " " + rowsPath + " " + std::to_string(block) + "\n";
  }
  FILE* script = std::fopen((dir + "/script.py").c_str(), "w");
  std::fputs(scipyScript, script);
  std::fclose(script);
  FILE* input = std::fopen((dir + "/requests").c_str(), "w");
  std::fputs(requests.c_str(), input);
  std::fclose(input);

  // popen with "r" only gives a pipe from the child's output, so the requests reach its stdin
  // through a redirected file. The files are closed by now, which flushes them for python to read.
  const std::string command = "/usr/bin/python3 " + dir + "/script.py " + dir + "/x < " + dir +
                              "/requests";
  FILE* pipe = popen(command.c_str(), "r");
  std::map<std::string, double> seconds;
  char name[16], precision[8];
  long long block;
  double best;
  // The widths 15 and 7 leave room for the terminating null. Reading stops at end of output or at
  // the first line that does not parse, so the map holds just the results read until then.
  while (pipe && std::fscanf(pipe, "%15s %7s %lld %lf", name, precision, &block, &best) == 4)
    seconds[std::string(name) + "/" + std::to_string(block) + "/" + precision] = best;
  if (pipe)
    pclose(pipe);
  // Comes after pclose, which waits for python to exit, so the files are not removed while it may
  // still read them.
  std::system(("rm -rf " + dir).c_str());
  return seconds;
}

// Filled once by main before the benchmarks run, and only looked up afterwards.
std::map<std::string, double> scipySeconds;

// Runs no filter: it replays the time measured earlier as manual time, so it has to be registered
// with UseManualTime.
template <typename T>
void scipy(benchmark::State& state) {
  // Must match the keys timeScipy builds, such as "4/1048576/f32".
  const std::string key = std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)) +
                          (sizeof(T) == 8 ? "/f64" : "/f32");
  const auto found = scipySeconds.find(key);
  if (found == scipySeconds.end()) {
    state.SkipWithError("scipy was not measured");
    return;
  }
  for (auto _ : state)
    state.SetIterationTime(found->second);
  setSamples(state, sizeof(T));
}

}  // namespace

int main(int argc, char** argv) {
  zorvan_m_init();
  // Needs the library initialised, since it designs filters for their rows. Python has finished
  // before the first benchmark starts, so the two do not compete for the processor.
  scipySeconds = timeScipy();
  std::vector<std::pair<std::string, std::string>> pairs;
  auto add = [&](const char* ourName, const char* scipyName, const char* plainName,
                 void (*oursFunction)(benchmark::State&), void (*scipyFunction)(benchmark::State&),
                 void (*plainFunction)(benchmark::State&)) {
    for (int sections : sectionCounts)
      for (int64_t block : {sampleCount, blockSize}) {
        // Repeats the way the benchmark library appends Args to a name, such as "/2/4096", so that
        // the pairs name the runs as reported.
        std::string suffix = "/";
        suffix += std::to_string(sections);
        suffix += '/';
        suffix += std::to_string(block);
        benchmark::RegisterBenchmark(ourName, oursFunction)->Args({sections, block});
        benchmark::RegisterBenchmark(plainName, plainFunction)->Args({sections, block});
        benchmark::RegisterBenchmark(scipyName, scipyFunction)
            ->Args({sections, block})
            ->UseManualTime()
            ->Iterations(3);
        // The library also appends the fixed iteration count and the manual-time mark, so changing
        // Iterations(3) above means changing this string too.
        pairs.emplace_back(ourName + suffix, scipyName + suffix + "/iterations:3/manual_time");
        pairs.emplace_back(ourName + suffix, plainName + suffix);
      }
  };
  add("execute_f64", "scipy_sosfilt_f64", "plain_loop_f64", ours<double>, scipy<double>,
      plainLoop<double>);
  add("execute_f32", "scipy_sosfilt_f32", "plain_loop_f32", ours<float>, scipy<float>,
      plainLoop<float>);
  const int result = Zorvan::Bench::runWithRatios(argc, argv, pairs);
  zorvan_m_fini();
  return result;
}
