// Samples per second that a caller gets out of a demo oscilloscope through
// the C interface: block records at the model's top block rate, recorded at
// once (trigger time-out 0), read with zorvan_hw_oscilloscope_get_data until
// 10 M samples per channel have arrived. The peer is sigrok-cli's demo
// driver producing as many samples on as many analog channels at 1 GS/s,
// run as a process in the same run: writing WAV with its start-up taken off
// (its steady rate), and, for comparison, with -O null and start-up
// counted. The ratios of the rates are printed,
// with noise off and on, and the real-time margin (seconds of signal made
// per second) with noise on. The KXF with only its first channel on, the
// user's default, is set beside sigrok's one channel. Records of 1,000 samples show what one block
// costs: the blocks per second are printed, for the four-channel KXF also
// with the machine loaded by one busy thread on every CPU the benchmark may
// run on (pin it with taskset to choose them), and by one on every other
// of those CPUs, beside the same run quiet: once with the caller polling
// for the record and once with it asleep until the data-ready event, as an
// event-driven program waits.
#include "busy_load.h"

#include <zorvan/hw.h>

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr uint64_t kSamplesPerChannel = 10'000'000;
constexpr uint64_t kRecordLengthLimit = 1'000'000;

enum class Load { None, HalfTheCpus, EveryCpu };

struct Model {
  const char* name;
  uint32_t productId;
  bool noise;
  uint64_t recordLength;
  // Channels switched on, from the first; 0 for all of them.
  uint16_t enabledChannels = 0;
  // Busy threads beside the measurement: one on every CPU the process may
  // use, or one on every other of them.
  Load load = Load::None;
  // The caller sleeps until the data-ready event instead of polling.
  bool waitsForEvent = false;
};

// The one-channel PLA and the four-channel KXF, with noise off and on, and
// the PLA with short records.
const Model kModels[] = {{"PLA", 18, false, kRecordLengthLimit},
                         {"PLA+noise", 18, true, kRecordLengthLimit},
                         {"KXF", 24, false, kRecordLengthLimit},
                         {"KXF+noise", 24, true, kRecordLengthLimit},
                         {"KXF/1+noise", 24, true, kRecordLengthLimit, 1},
                         {"PLA/1000", 18, true, 1000},
                         {"KXF/1000", 24, true, 1000},
                         {"KXF/1000 loaded", 24, true, 1000, 0, Load::EveryCpu},
                         {"KXF/1000 half loaded", 24, true, 1000, 0, Load::HalfTheCpus},
                         {"KXF/1000 event", 24, true, 1000, 0, Load::None, true},
                         {"KXF/1000 event loaded", 24, true, 1000, 0, Load::EveryCpu, true},
                         {"KXF/1000 event half loaded", 24, true, 1000, 0, Load::HalfTheCpus,
                          true}};

std::map<std::string, double> g_rates;    // samples per second, by benchmark name
std::map<std::string, double> g_margins;  // seconds of signal per second
std::map<std::string, double> g_blocks;   // records per second

using Clock = std::chrono::steady_clock;

// A demo oscilloscope set up for records at its top block rate with the
// model's channels on; closed with the object.
class DemoScope {
public:
  explicit DemoScope(const Model& model) {
    const uint32_t serial = zorvan_hw_devicelist_create_demo_device(model.productId);
    const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    handle = zorvan_hw_devicelistitem_open_oscilloscope(item);
    zorvan_hw_object_close(item);
    if (handle == 0)
      return;
    channels = zorvan_hw_oscilloscope_get_channel_count(handle);
    zorvan_hw_oscilloscope_set_measure_mode(handle, 2);
    enabled = model.enabledChannels == 0 ? channels : std::min(model.enabledChannels, channels);
    for (uint16_t ch = 0; ch < channels; ++ch) {
      zorvan_hw_oscilloscope_channel_set_enabled(handle, ch, ch < enabled);
      zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(handle, ch, model.noise);
    }
    useTopRate();
    zorvan_hw_oscilloscope_set_record_length(
        handle, std::min(model.recordLength, zorvan_hw_oscilloscope_get_record_length_max(handle)));
    zorvan_hw_oscilloscope_trigger_set_timeout(handle, 0);
  }
  ~DemoScope() {
    if (handle != 0) {
      zorvan_hw_object_set_event_callback(handle, nullptr, nullptr);
      zorvan_hw_object_close(handle);
    }
  }
  DemoScope(const DemoScope&) = delete;
  DemoScope& operator=(const DemoScope&) = delete;

  // The resolution with the highest block rate, at that rate.
  void useTopRate() {
    uint8_t resolutions[32];
    const uint32_t count = std::min<uint32_t>(
        zorvan_hw_oscilloscope_get_resolutions(handle, resolutions, 32), 32);
    uint8_t best = zorvan_hw_oscilloscope_get_resolution(handle);
    double top = 0;
    for (uint32_t i = 0; i < count; ++i) {
      zorvan_hw_oscilloscope_set_resolution(handle, resolutions[i]);
      const double rate = zorvan_hw_oscilloscope_get_sample_rate_max(handle);
      if (rate > top) {
        top = rate;
        best = resolutions[i];
      }
    }
    zorvan_hw_oscilloscope_set_resolution(handle, best);
    zorvan_hw_oscilloscope_set_sample_rate(handle, top);
  }

  // The caller of measure() sleeps until the data-ready event from now on.
  void waitForEvents() {
    zorvan_hw_object_set_event_callback(handle, &DemoScope::onEvent, this);
    m_eventWaits = true;
  }

  // One record, read as floats; 0 when it did not come.
  uint64_t measure(std::vector<float*>& buffers, uint64_t length) {
    if (m_eventWaits) {
      std::unique_lock lock(m_mutex);
      m_ready = false;
    }
    if (!zorvan_hw_oscilloscope_start(handle))
      return 0;
    if (m_eventWaits) {
      std::unique_lock lock(m_mutex);
      if (!m_readyChanged.wait_for(lock, std::chrono::seconds(30), [this] { return m_ready; })) {
        lock.unlock();
        zorvan_hw_oscilloscope_stop(handle);
        return 0;
      }
      return zorvan_hw_oscilloscope_get_data(handle, buffers.data(), channels, 0, length);
    }
    // A short record is ready within microseconds: the caller yields for
    // the first millisecond, as a program waiting for it would, and sleeps
    // after that (a sleep on a loaded machine lasts far longer than asked).
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(30);
    while (!zorvan_hw_oscilloscope_is_data_ready(handle)) {
      const auto now = Clock::now();
      if (now > deadline) {
        zorvan_hw_oscilloscope_stop(handle);
        return 0;
      }
      if (now - started < std::chrono::milliseconds(1))
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return zorvan_hw_oscilloscope_get_data(handle, buffers.data(), channels, 0, length);
  }

  uint32_t handle = 0;
  uint16_t channels = 0;
  uint16_t enabled = 0;

private:
  static void onEvent(void* data, uint32_t event, uint32_t) {
    if (event != kDataReady)
      return;
    auto* scope = static_cast<DemoScope*>(data);
    std::lock_guard lock(scope->m_mutex);
    scope->m_ready = true;
    scope->m_readyChanged.notify_one();
  }

  static constexpr uint32_t kDataReady = 2;
  bool m_eventWaits = false;
  std::mutex m_mutex;
  std::condition_variable m_readyChanged;
  bool m_ready = false;
};

void BM_DemoBlockThroughCInterface(benchmark::State& state, const Model& model) {
  DemoScope scope(model);
  if (scope.handle == 0) {
    state.SkipWithError("no demo oscilloscope");
    return;
  }
  const uint64_t length = zorvan_hw_oscilloscope_get_record_length(scope.handle);
  std::vector<std::vector<float>> data(scope.channels, std::vector<float>(length));
  std::vector<float*> buffers;
  for (auto& samples : data)
    buffers.push_back(samples.data());

  std::chrono::duration<double> elapsed{0};
  uint64_t perChannelRead = 0;
  if (model.waitsForEvent)
    scope.waitForEvents();
  std::unique_ptr<Zorvan::Bench::BusyLoad> load;
  if (model.load != Load::None)
    load = std::make_unique<Zorvan::Bench::BusyLoad>(model.load == Load::HalfTheCpus ? 2 : 1);
  for (auto _ : state) {
    const auto start = Clock::now();
    const uint64_t wanted = std::min<uint64_t>(kSamplesPerChannel, length * 10'000);
    uint64_t read = 0;
    while (read < wanted) {
      const uint64_t got = scope.measure(buffers, length);
      if (got == 0) {
        state.SkipWithError("a record did not arrive");
        return;
      }
      read += got;
    }
    perChannelRead += read;
    elapsed += Clock::now() - start;
  }
  const double samples = static_cast<double>(perChannelRead * scope.enabled);
  state.counters["channels"] = scope.enabled;
  state.counters["rate"] = zorvan_hw_oscilloscope_get_sample_rate(scope.handle);
  state.counters["record"] = static_cast<double>(length);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  g_rates[model.name] = samples / elapsed.count();
  const double perChannel = samples / scope.enabled / elapsed.count();
  g_margins[model.name] = perChannel / zorvan_hw_oscilloscope_get_sample_rate(scope.handle);
  g_blocks[model.name] = samples / scope.enabled / static_cast<double>(length) / elapsed.count();
}

std::string sigrokPath() {
  for (const char* path : {"/usr/bin/sigrok-cli", "/usr/local/bin/sigrok-cli"}) {
    if (access(path, X_OK) == 0)
      return path;
  }
  return {};
}

// Seconds sigrok-cli's demo takes to make samples per channel on as many
// analog channels at 1 GS/s, run to its end, written in the given output
// format to /dev/null; below 0 when it failed.
double sigrokSeconds(const std::string& program, int channels, uint64_t samples,
                     const char* format) {
  const std::string device =
      "demo:analog_channels=" + std::to_string(channels) + ":logic_channels=0";
  std::vector<std::string> arguments = {program,     "-d",  device, "--config",
                                        "samplerate=1G", "--samples", std::to_string(samples),
                                        "-O",        format, "-o",   "/dev/null"};
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times sigrok-cli's demo on as many analog channels: seconds(program) is
// the time of one iteration, which makes samplesPerChannel per channel, or
// below 0 when sigrok-cli failed.
template <class Seconds>
void timeSigrok(benchmark::State& state, const std::string& name, int channels,
                uint64_t samplesPerChannel, const Seconds& seconds) {
  const std::string program = sigrokPath();
  if (program.empty()) {
    state.SkipWithError("sigrok-cli is not installed");
    return;
  }
  double elapsed = 0;
  for (auto _ : state) {
    const double iteration = seconds(program);
    if (iteration <= 0) {
      state.SkipWithError("sigrok-cli failed");
      return;
    }
    state.SetIterationTime(iteration);
    elapsed += iteration;
  }
  const double total = static_cast<double>(state.iterations() * samplesPerChannel * channels);
  state.SetItemsProcessed(static_cast<int64_t>(total));
  g_rates[name] = total / elapsed;
}

// sigrok-cli's demo writing "null" output, start-up included. That output
// still formats every analog sample as text.
void BM_SigrokDemo(benchmark::State& state, const std::string& name, int channels) {
  timeSigrok(state, name, channels, kSamplesPerChannel, [&](const std::string& program) {
    return sigrokSeconds(program, channels, kSamplesPerChannel, "null");
  });
}

// sigrok-cli's demo at its steady rate: writing WAV output (every sample
// converted to a float and written) of 100 M samples per channel, less a
// run of 1 M samples, so that starting the program and the driver is not
// counted.
constexpr uint64_t kSigrokLongSamples = 100'000'000;
constexpr uint64_t kSigrokShortSamples = 1'000'000;

void BM_SigrokDemoSteady(benchmark::State& state, const std::string& name, int channels) {
  timeSigrok(state, name, channels, kSigrokLongSamples - kSigrokShortSamples,
             [&](const std::string& program) {
               const double shortRun = sigrokSeconds(program, channels, kSigrokShortSamples, "wav");
               const double longRun = sigrokSeconds(program, channels, kSigrokLongSamples, "wav");
               return shortRun < 0 || longRun < 0 ? -1.0 : longRun - shortRun;
             });
}

}  // namespace

int main(int argc, char** argv) {
  zorvan_hw_init();
  for (const Model& model : kModels) {
    benchmark::RegisterBenchmark(("demo_block_c_interface/" + std::string(model.name)).c_str(),
                                 BM_DemoBlockThroughCInterface, model)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark("sigrok_demo/1", BM_SigrokDemo, std::string("sigrok/1"), 1)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("sigrok_demo/4", BM_SigrokDemo, std::string("sigrok/4"), 4)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  for (int channels : {1, 4}) {
    const std::string count = std::to_string(channels);
    benchmark::RegisterBenchmark(("sigrok_demo_wav_steady/" + count).c_str(), BM_SigrokDemoSteady,
                                 "sigrok-wav/" + count, channels)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  zorvan_hw_fini();

  struct Pair {
    const char* ours;
    const char* peer;
    int channels;
    double target;
  };
  // Both totals of a pair cover the same number of channels.
  const auto printRatios = [](const auto& pairs) {
    for (const Pair& pair : pairs) {
      const auto a = g_rates.find(pair.ours), b = g_rates.find(pair.peer);
      if (a == g_rates.end() || b == g_rates.end() || b->second <= 0)
        continue;
      const double ratio = a->second / b->second;
      std::printf("  %-11s %12.4g /  %-12s %12.4g = %7.2f%s\n", pair.ours,
                  a->second / pair.channels, pair.peer, b->second / pair.channels, ratio,
                  ratio >= pair.target ? "" : "  (below the target)");
    }
  };
  std::printf("\nSamples/s per channel through the C interface against sigrok-cli's demo "
              "writing WAV, start-up excluded (target >= 1.5 for the KXF with noise on):\n");
  const Pair steadyPairs[] = {{"PLA", "sigrok-wav/1", 1, 0},
                              {"PLA+noise", "sigrok-wav/1", 1, 0},
                              {"KXF", "sigrok-wav/4", 4, 0},
                              {"KXF+noise", "sigrok-wav/4", 4, 1.5},
                              {"KXF/1+noise", "sigrok-wav/1", 1, 1.5}};
  printRatios(steadyPairs);
  std::printf("\nThe same against sigrok-cli's demo with -O null, start-up included "
              "(target >= 40 noise off, >= 25 noise on):\n");
  const Pair pairs[] = {{"PLA", "sigrok/1", 1, 40},
                        {"PLA+noise", "sigrok/1", 1, 25},
                        {"KXF", "sigrok/4", 4, 40},
                        {"KXF+noise", "sigrok/4", 4, 25},
                        {"KXF/1+noise", "sigrok/1", 1, 25}};
  printRatios(pairs);
  std::printf("\nReal-time margin with noise on (seconds of signal per second; target >= 1):\n");
  for (const char* name : {"PLA+noise", "KXF+noise", "KXF/1+noise"}) {
    const auto found = g_margins.find(name);
    if (found != g_margins.end())
      std::printf("  %-11s %8.3f%s\n", name, found->second, found->second >= 1 ? "" : "  (below the target)");
  }
  if (const auto found = g_blocks.find("PLA/1000"); found != g_blocks.end())
    std::printf("\n1,000-sample PLA records with noise: %.0f blocks/s (target >= 5000)%s\n",
                found->second, found->second >= 5000 ? "" : "  (below the target)");
  const struct {
    const char* quiet;
    const char* loaded;
    const char* caller;
    const char* load;
  } loadPairs[] = {
    {"KXF/1000", "KXF/1000 loaded", "polling", "a busy thread on every CPU"},
    {"KXF/1000", "KXF/1000 half loaded", "polling", "a busy thread on every other CPU"},
    {"KXF/1000 event", "KXF/1000 event loaded", "waiting for the event",
     "a busy thread on every CPU"},
    {"KXF/1000 event", "KXF/1000 event half loaded", "waiting for the event",
     "a busy thread on every other CPU"}};
  for (const auto& pair : loadPairs) {
    const auto quiet = g_blocks.find(pair.quiet), loaded = g_blocks.find(pair.loaded);
    if (quiet == g_blocks.end() || loaded == g_blocks.end() || quiet->second <= 0)
      continue;
    const double ratio = loaded->second / quiet->second;
    std::printf("1,000-sample four-channel KXF records with noise, caller %s, %s: %.0f "
                "blocks/s loaded / %.0f quiet = %.2f (target >= 0.75)%s\n",
                pair.caller, pair.load, loaded->second, quiet->second, ratio,
                ratio >= 0.75 ? "" : "  (below the target)");
  }
  return 0;
}
