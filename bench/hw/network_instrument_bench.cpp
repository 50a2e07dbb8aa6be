// Instrument servers against the simulated instrument server program on
// loopback, beside what they are made of, measured in the same run: a bare
// TCP connect and a raw legacy round trip of libzorvan-nw (an empty plain
// command through its C interface). The set-up pipelines its five requests,
// so a synchronous connect should cost at most one TCP connect and three
// raw round trips; object io 0x90008 is one request and should cost at most
// 1.2 raw round trips. Opening a remote KXF or PLA should cost at most one
// TCP connect and three raw round trips; a remote KXF's sample-rate
// verification at most twice a local demo's with the rebuilt rules, and at
// most 1.3 raw round trips when its twin has to ask.
// Sixteen servers added by URL and connected in the background should all be
// connected within twice one synchronous connect: background connects must
// not queue behind one another. A server query answers from what the server
// object holds, like an item's serial number: at most twice its cost.
// A remote KXC generator's frequency setter costs at most 1.3 raw round trips
// for each request the server counts for the call, with the rebuilt rules
// and through the twin; a start with a 1 MiB arbitrary waveform reaches at
// least 70 % of libzorvan-nw's one-way throughput for the same bytes.
// A remote KXF measures: reading one finished 4-channel block of 10^6
// 16-bit samples reaches at least 80 % of libzorvan-nw's request/response
// throughput for the same bytes (the simulated server's raw echo); a
// measurement cycle (start, data ready, read) of 1,000-sample blocks costs
// at most a local demo's cycle plus six raw round trips; and the highest
// stream rate (in doubling steps) that runs 5 s without overflow is at least
// 80 % of a local demo's.
#include "busy_load.h"
#include "core/data_raw_type.h"
#include "core/event.h"
#include "core/handle_list.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/oscilloscope_settings.h"
#include "instrument_server.h"
#include "library/library_context.h"
#include "list/device_list.h"
#include "network/zviss_server.h"
#include "support/child_process.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

constexpr uint32_t kPlainCommand = 0x10D;

// A simulated server program sharing demo instruments on one or more
// listening ports.
class SimulatedServer {
public:
  explicit SimulatedServer(int count, int ports = 1)
      : SimulatedServer(firstModelTimes(count), ports) {}
  explicit SimulatedServer(const std::vector<uint32_t>& productIds, int ports = 1) {
    std::vector<std::string> argv = {ZORVAN_INSTRUMENT_SERVER_PROGRAM, "--ports",
                                     std::to_string(ports)};
    for (const uint32_t productId : productIds) {
      argv.push_back("--instrument");
      argv.push_back(std::to_string(productId));
    }
    m_program = std::make_unique<Test::ChildProcess>(argv);
    for (int i = 0; i < ports; ++i) {
      const auto line = m_program->readLine(std::chrono::seconds(30));
      if (!line || line->rfind("port ", 0) != 0)
        throw std::runtime_error("the simulated server did not start");
      m_ports.push_back(static_cast<uint16_t>(std::stoi(line->substr(5))));
    }
  }
  uint16_t port() const { return m_ports.front(); }
  std::string url(size_t index = 0) const {
    return "127.0.0.1:" + std::to_string(m_ports.at(index));
  }
  size_t portCount() const { return m_ports.size(); }
  std::string control(const std::string& line) {
    m_program->writeLine(line);
    return m_program->readLine(std::chrono::seconds(30)).value_or("");
  }

  static std::vector<uint32_t> firstModelTimes(int count) {
    const zorvan_hw_demo_info* model = zorvan_hw_devicelist_get_demo_device_info();
    return std::vector<uint32_t>(static_cast<size_t>(count), model->product_id);
  }

private:
  std::unique_ptr<Test::ChildProcess> m_program;
  std::vector<uint16_t> m_ports;
};

SimulatedServer& simulated(int count, int ports = 1) {
  static std::map<std::pair<int, int>, std::unique_ptr<SimulatedServer>> servers;
  auto& server = servers[{count, ports}];
  if (!server)
    server = std::make_unique<SimulatedServer>(count, ports);
  return *server;
}

void tcpConnect(benchmark::State& state) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(simulated(1).port());
  inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
  for (auto _ : state) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
      state.SkipWithError("connect failed");
    close(fd);
  }
}

struct ConnectWait {
  std::mutex mutex;
  std::condition_variable done;
  int32_t status = 1;
};

// A legacy connection of libzorvan-nw to the simulated server; null when
// the connect failed.
zorvan_nw_connection* legacyConnection() {
  ConnectWait wait;
  zorvan_nw_connection* connection = nullptr;
  const std::string url = simulated(1).url();
  zorvan_nw_client_connect_legacy(
      url.c_str(),
      [](void* user, zorvan_nw_status status) {
        auto* w = static_cast<ConnectWait*>(user);
        std::lock_guard lock(w->mutex);
        w->status = status;
        w->done.notify_all();
      },
      &wait, &connection, nullptr);
  std::unique_lock lock(wait.mutex);
  wait.done.wait(lock, [&] { return wait.status <= 0; });
  return wait.status == 0 ? connection : nullptr;
}

// Sixteen legacy connects of libzorvan-nw alone, started at once to the
// simulated server's sixteen ports: what the network library, the
// simulated server and the machine allow for sixteen at once, beside which
// the servers' background connects are measured.
struct ConnectCount {
  std::mutex mutex;
  std::condition_variable done;
  int pending = 0;
  int failed = 0;
};

void sixteenLegacyConnects(benchmark::State& state) {
  const SimulatedServer& program = simulated(1, 16);
  std::vector<zorvan_nw_connection*> connections(program.portCount(), nullptr);
  std::vector<zorvan_nw_client*> clients(program.portCount(), nullptr);
  for (auto _ : state) {
    ConnectCount count;
    count.pending = static_cast<int>(program.portCount());
    for (size_t i = 0; i < program.portCount(); ++i) {
      const std::string url = program.url(i);
      zorvan_nw_client_connect_legacy(
          url.c_str(),
          [](void* user, zorvan_nw_status status) {
            auto* c = static_cast<ConnectCount*>(user);
            std::lock_guard lock(c->mutex);
            if (status != 0)
              ++c->failed;
            if (--c->pending == 0)
              c->done.notify_all();
          },
          &count, &connections[i], &clients[i]);
    }
    {
      std::unique_lock lock(count.mutex);
      count.done.wait(lock, [&] { return count.pending == 0; });
    }
    state.PauseTiming();
    if (count.failed != 0)
      state.SkipWithError("a connect failed");
    for (size_t i = 0; i < program.portCount(); ++i) {
      zorvan_nw_client_release(clients[i]);
      if (count.failed == 0)
        zorvan_nw_connection_delete(connections[i]);
    }
    state.ResumeTiming();
    if (count.failed != 0)
      break;
  }
}

// What the network library's own connect costs, for the record beside the
// bare TCP connect.
void legacyConnect(benchmark::State& state) {
  for (auto _ : state) {
    zorvan_nw_connection* connection = legacyConnection();
    if (connection == nullptr)
      state.SkipWithError("no connection");
    state.PauseTiming();
    zorvan_nw_connection_delete(connection);
    state.ResumeTiming();
  }
}

void legacyRoundTrip(benchmark::State& state) {
  zorvan_nw_connection* connection = legacyConnection();
  if (connection == nullptr) {
    state.SkipWithError("no connection");
    return;
  }
  zorvan_nw_message* request = nullptr;
  zorvan_nw_message_new_request(kPlainCommand, 0, nullptr, &request);
  for (auto _ : state) {
    zorvan_nw_message* response = nullptr;
    zorvan_nw_connection_send_message_and_wait_for_response(connection, request, &response, 30);
    if (response == nullptr)
      state.SkipWithError("no response");
    zorvan_nw_message_delete(response);
  }
  zorvan_nw_message_delete(request);
  zorvan_nw_connection_delete(connection);
}

void synchronousConnect(benchmark::State& state) {
  const std::string url = simulated(static_cast<int>(state.range(0))).url();
  DeviceList& list = get_library_context()->getDeviceList();
  for (auto _ : state) {
    auto server = std::make_shared<ZVISSServer>(url, list);
    if (!server->connect(false))
      state.SkipWithError("connect failed");
    state.PauseTiming();
    server->disconnect(true);
    server.reset();
    state.ResumeTiming();
  }
}

void plainCommandIo(benchmark::State& state) {
  auto server =
      std::make_shared<ZVISSServer>(simulated(1).url(), get_library_context()->getDeviceList());
  if (!server->connect(false)) {
    state.SkipWithError("connect failed");
    return;
  }
  const uint32_t handle = get_library_context()->getHandleList().add(server);
  for (auto _ : state) {
    if (!zorvan_hw_object_io(handle, 0x90008, nullptr, 0, nullptr, nullptr))
      state.SkipWithError("io failed");
  }
  zorvan_hw_object_close(handle);
  server->disconnect(true);
}

constexpr uint32_t kKxf = 24;
constexpr uint32_t kPla = 18;
constexpr uint32_t kKxc = 22;

// A connected server whose items are a KXF, a PLA and a KXC, kept for the
// run.
struct RemoteWorld {
  RemoteWorld() : program(std::vector<uint32_t>{kKxf, kPla, kKxc}) {
    server = std::make_shared<ZVISSServer>(program.url(), get_library_context()->getDeviceList());
    if (!server->connect(false))
      throw std::runtime_error("connect failed");
  }
  // The item handle of the listed instrument of the product id.
  uint32_t item(uint32_t productId) {
    const uint32_t count = zorvan_hw_devicelist_get_count();
    for (uint32_t index = 0; index < count; ++index) {
      const uint32_t handle = zorvan_hw_devicelist_get_item_by_index(index);
      if (zorvan_hw_devicelistitem_get_product_id(handle) == productId)
        return handle;
      zorvan_hw_object_close(handle);
    }
    return 0;
  }
  SimulatedServer program;
  std::shared_ptr<ZVISSServer> server;
};

RemoteWorld& remote() {
  static RemoteWorld world;
  return world;
}

void remoteOpen(benchmark::State& state) {
  const uint32_t item = remote().item(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    if (scope == 0)
      state.SkipWithError("open failed");
    state.PauseTiming();
    zorvan_hw_object_close(scope);
    state.ResumeTiming();
  }
  zorvan_hw_object_close(item);
}

void verifyRate(benchmark::State& state, uint32_t scope) {
  const bool enabled[4] = {true, true, false, false};
  double rate = 1e6;
  for (auto _ : state) {
    rate = zorvan_hw_oscilloscope_verify_sample_rate_ex(scope, rate * 1.01, 2, 8, enabled, 4);
    benchmark::DoNotOptimize(rate);
    if (rate > 1e8)
      rate = 1e6;
  }
}

void localVerifySampleRate(benchmark::State& state) {
  const uint32_t serial = zorvan_hw_devicelist_create_demo_device(kKxf);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  verifyRate(state, scope);
  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
}

void remoteVerifySampleRate(benchmark::State& state) {
  const bool asking = state.range(0) != 0;
  remote().program.control(asking ? "raise 1" : "raise 0");
  const uint32_t item = remote().item(kKxf);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  if (scope == 0) {
    state.SkipWithError("open failed");
    return;
  }
  verifyRate(state, scope);
  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
  remote().program.control("raise 0");
}

constexpr size_t kWaveformBytes = size_t{1} << 20;
// Generator requests the server counted per setter call, by benchmark arg.
std::map<int64_t, double> g_generatorRequestsPerCall;

uint64_t generatorRequests(SimulatedServer& program) {
  uint64_t total = 0;
  for (uint32_t command = 0x501; command <= 0x522; ++command) {
    const std::string answer = program.control("count " + std::to_string(command));
    if (answer.rfind("count ", 0) == 0)
      total += std::stoull(answer.substr(6));
  }
  return total;
}

// The waveform of the start benchmark, and the same bytes for the raw one.
std::vector<uint16_t> benchWaveform() {
  std::vector<uint16_t> waveform(kWaveformBytes / sizeof(uint16_t));
  for (size_t i = 0; i < waveform.size(); ++i)
    waveform[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  return waveform;
}

// An open remote KXC generator, output on so that settings reach it; 0
// when it does not open.
uint32_t openRemoteGenerator(uint32_t item) {
  const uint32_t generator = zorvan_hw_devicelistitem_open_generator(item);
  if (generator != 0)
    zorvan_hw_generator_set_output_enable(generator, true);
  return generator;
}

void remoteGeneratorSetFrequency(benchmark::State& state) {
  const bool asking = state.range(0) != 0;
  remote().program.control(asking ? "raise 1" : "raise 0");
  const uint32_t item = remote().item(kKxc);
  const uint32_t generator = openRemoteGenerator(item);
  if (generator == 0) {
    state.SkipWithError("open failed");
    return;
  }
  const uint64_t before = generatorRequests(remote().program);
  double frequency = 1e3;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zorvan_hw_generator_set_frequency(generator, frequency));
    frequency = frequency > 1e6 ? 1e3 : frequency * 1.01;
  }
  const uint64_t after = generatorRequests(remote().program);
  g_generatorRequestsPerCall[state.range(0)] =
      static_cast<double>(after - before) / static_cast<double>(state.iterations());
  state.counters["requests"] = g_generatorRequestsPerCall[state.range(0)];
  zorvan_hw_object_close(generator);
  zorvan_hw_object_close(item);
  remote().program.control("raise 0");
}

void remoteGeneratorStartWaveform(benchmark::State& state) {
  const uint32_t item = remote().item(kKxc);
  const uint32_t generator = openRemoteGenerator(item);
  if (generator == 0) {
    state.SkipWithError("open failed");
    return;
  }
  constexpr uint32_t kArbitrary = 1u << 5;
  zorvan_hw_generator_set_signal_type(generator, kArbitrary);
  const std::vector<uint16_t> waveform = benchWaveform();
  zorvan_hw_generator_set_data_raw(generator, waveform.data(), waveform.size());
  for (auto _ : state) {
    if (!zorvan_hw_generator_start(generator))
      state.SkipWithError("start failed");
    state.PauseTiming();
    zorvan_hw_generator_stop(generator);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWaveformBytes));
  zorvan_hw_object_close(generator);
  zorvan_hw_object_close(item);
}

// The same bytes as one request of libzorvan-nw, answered without data.
void legacyOneWayWaveform(benchmark::State& state) {
  zorvan_nw_connection* connection = legacyConnection();
  if (connection == nullptr) {
    state.SkipWithError("no connection");
    return;
  }
  const std::vector<uint16_t> waveform = benchWaveform();
  for (auto _ : state) {
    zorvan_nw_message* request = nullptr;
    zorvan_nw_message_new_request(kPlainCommand, static_cast<uint32_t>(kWaveformBytes),
                                  waveform.data(), &request);
    zorvan_nw_message* response = nullptr;
    zorvan_nw_connection_send_message_and_wait_for_response(connection, request, &response, 30);
    if (response == nullptr)
      state.SkipWithError("no response");
    zorvan_nw_message_delete(response);
    zorvan_nw_message_delete(request);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kWaveformBytes));
  zorvan_nw_connection_delete(connection);
}

// Wakes the waiter on every status change (event 8).
struct StatusChanges {
  std::mutex mutex;
  std::condition_variable changed;

  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* changes = static_cast<StatusChanges*>(data);
    if (event != 8)
      return;
    { std::lock_guard lock(changes->mutex); }
    changes->changed.notify_all();
  }
};

bool allConnected(const std::vector<uint32_t>& handles) {
  for (uint32_t handle : handles)
    if (zorvan_hw_server_get_status(handle) != 2)
      return false;
  return true;
}

void removeServers(const std::vector<uint32_t>& handles) {
  for (uint32_t handle : handles) {
    zorvan_hw_object_set_event_callback(handle, nullptr, nullptr);
    zorvan_hw_server_remove(handle, 1);
    zorvan_hw_object_close(handle);
  }
}

void sixteenBackgroundConnects(benchmark::State& state) {
  const SimulatedServer& program = simulated(1, 16);
  for (auto _ : state) {
    StatusChanges changes;
    std::vector<uint32_t> handles;
    bool added = true;
    for (size_t i = 0; added && i < program.portCount(); ++i) {
      const std::string url = program.url(i);
      uint32_t handle = 0;
      added = zorvan_hw_network_servers_add(url.c_str(), static_cast<uint32_t>(url.size()), &handle);
      if (!added)
        break;
      handles.push_back(handle);
      zorvan_hw_object_set_event_callback(handle, &StatusChanges::onEvent, &changes);
      zorvan_hw_server_connect(handle, 1);
    }
    bool connected = false;
    if (added) {
      std::unique_lock lock(changes.mutex);
      connected = changes.changed.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return allConnected(handles); });
    }
    if (!connected) {
      removeServers(handles);
      state.SkipWithError(added ? "not every server connected" : "add failed");
      break;
    }
    state.PauseTiming();
    removeServers(handles);
    state.ResumeTiming();
  }
}

// A connected server and one of its items, queried without traffic.
class ConnectedServer {
public:
  ConnectedServer() {
    const std::string url = simulated(1).url();
    zorvan_hw_network_servers_add(url.c_str(), static_cast<uint32_t>(url.size()), &m_server);
    if (m_server != 0 && zorvan_hw_server_connect(m_server, 0))
      m_item = zorvan_hw_devicelist_get_item_by_index(0);
  }
  ~ConnectedServer() {
    zorvan_hw_object_close(m_item);
    zorvan_hw_server_remove(m_server, 1);
    zorvan_hw_object_close(m_server);
  }
  uint32_t server() const { return m_server; }
  uint32_t item() const { return m_item; }

private:
  uint32_t m_server = 0;
  uint32_t m_item = 0;
};

void serverQuery(benchmark::State& state) {
  ConnectedServer connected;
  if (connected.item() == 0) {
    state.SkipWithError("no connected server");
    return;
  }
  char name[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(zorvan_hw_server_get_status(connected.server()));
    benchmark::DoNotOptimize(zorvan_hw_server_get_name(connected.server(), name, sizeof name));
  }
}

void itemSerialNumber(benchmark::State& state) {
  ConnectedServer connected;
  if (connected.item() == 0) {
    state.SkipWithError("no connected server");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zorvan_hw_devicelistitem_get_serial_number(connected.item()));
    benchmark::DoNotOptimize(zorvan_hw_devicelistitem_get_serial_number(connected.item()));
  }
}


// --- measurement ---

constexpr uint32_t kStreamModeBit = 1;  // the C interface's measure-mode bits
constexpr uint32_t kBlockModeBit = 2;
constexpr uint32_t kDataReadyEvent = 2;
constexpr uint32_t kDataOverflowEvent = 3;
constexpr uint64_t kThroughputSamples = 1000000;
constexpr uint16_t kThroughputChannels = 4;

// Data-ready and overflow events of one scope, counted on the library's
// callback thread.
struct MeasurementEvents {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t ready = 0;
  uint64_t overflows = 0;

  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* events = static_cast<MeasurementEvents*>(data);
    {
      std::lock_guard lock(events->mutex);
      if (event == kDataReadyEvent)
        ++events->ready;
      else if (event == kDataOverflowEvent)
        ++events->overflows;
      else
        return;
    }
    events->changed.notify_all();
  }
  // Waits for the data ready after seen ones; false after 30 s.
  bool waitReady(uint64_t seen) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return ready > seen; });
  }
  uint64_t readyCount() {
    std::lock_guard lock(mutex);
    return ready;
  }
  uint64_t overflowCount() {
    std::lock_guard lock(mutex);
    return overflows;
  }
};

// The KXF of the remote world or a local demo, opened with its events
// counted.
class MeasuringScope {
public:
  explicit MeasuringScope(bool remoteScope) {
    if (remoteScope) {
      m_item = remote().item(kKxf);
    } else {
      const uint32_t serial = zorvan_hw_devicelist_create_demo_device(kKxf);
      m_item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
    }
    m_scope = zorvan_hw_devicelistitem_open_oscilloscope(m_item);
    if (m_scope != 0)
      zorvan_hw_object_set_event_callback(m_scope, &MeasurementEvents::onEvent, &m_events);
  }
  ~MeasuringScope() {
    if (m_scope != 0) {
      zorvan_hw_oscilloscope_stop(m_scope);
      zorvan_hw_object_set_event_callback(m_scope, nullptr, nullptr);
    }
    zorvan_hw_object_close(m_scope);
    zorvan_hw_object_close(m_item);
  }
  uint32_t handle() const { return m_scope; }
  MeasurementEvents& events() { return m_events; }

  // Mode, rate, length and the first channels on at the highest
  // resolution; every trigger off, so a block ends at its time-out.
  void configure(uint32_t modeBit, double rate, uint64_t length, uint16_t channels) {
    zorvan_hw_oscilloscope_set_measure_mode(m_scope, modeBit);
    uint8_t resolutions[16] = {};
    const uint32_t count = zorvan_hw_oscilloscope_get_resolutions(m_scope, resolutions, 16);
    if (count > 0)
      zorvan_hw_oscilloscope_set_resolution(m_scope, resolutions[std::min(count, 16u) - 1]);
    const uint16_t total = zorvan_hw_oscilloscope_get_channel_count(m_scope);
    for (uint16_t ch = 0; ch < total; ++ch) {
      zorvan_hw_oscilloscope_channel_set_enabled(m_scope, ch, ch < channels);
      zorvan_hw_oscilloscope_channel_trigger_set_enabled(m_scope, ch, false);
    }
    zorvan_hw_oscilloscope_set_sample_rate(m_scope, rate);
    zorvan_hw_oscilloscope_set_record_length(m_scope, length);
    zorvan_hw_oscilloscope_trigger_set_timeout(m_scope, 0);
  }
  // Starts and waits for the data ready; false on a failure.
  bool startAndWait() {
    const uint64_t seen = m_events.readyCount();
    return zorvan_hw_oscilloscope_start(m_scope) && m_events.waitReady(seen);
  }

private:
  uint32_t m_item = 0;
  uint32_t m_scope = 0;
  MeasurementEvents m_events;
};

// Buffers for every channel of one record.
struct RecordBuffers {
  RecordBuffers(uint16_t channels, uint64_t bytesPerChannel)
      : storage(channels, std::vector<uint8_t>(bytesPerChannel)), pointers(channels) {
    for (uint16_t ch = 0; ch < channels; ++ch)
      pointers[ch] = storage[ch].data();
  }
  std::vector<std::vector<uint8_t>> storage;
  std::vector<void*> pointers;
};

// A driver-level block start of every channel at the highest resolution:
// the first coupling with ranges, its largest range, no trigger.
OscilloscopeSettings throughputSettings(const OscilloscopeCapabilities& capabilities) {
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.resolution = capabilities.resolutions.empty() ? 0 : capabilities.resolutions.back();
  settings.recordLength = kThroughputSamples;
  settings.sampleRate = 1e8;
  settings.segmentCount = 1;
  settings.triggerTimeout = 0;
  settings.triggerInputs.resize(capabilities.triggerInputs.size());
  settings.triggerOutputs.resize(capabilities.triggerOutputs.size());
  settings.channels.resize(capabilities.channels.size());
  for (size_t ch = 0; ch < capabilities.channels.size(); ++ch) {
    const ChannelCapabilities& channel = capabilities.channels[ch];
    ChannelSettings& chosen = settings.channels[ch];
    chosen.enabled = ch < kThroughputChannels;
    for (uint32_t coupling = 0; coupling < channel.ranges.size(); ++coupling)
      if (!channel.ranges[coupling].empty()) {
        chosen.coupling = coupling;
        chosen.rangeIndex = channel.ranges[coupling].size() - 1;
        break;
      }
  }
  return settings;
}

// Reads one finished 4-channel block of 10^6 16-bit samples again and
// again. The device object hands out one read per data ready, so the
// repeated read is the remote driver's, which every block read of the C
// interface is made of.
void remoteBlockThroughput(benchmark::State& state) {
  const uint32_t item = remote().item(kKxf);
  const uint32_t serial = zorvan_hw_devicelistitem_get_serial_number(item);
  zorvan_hw_object_close(item);
  const auto scope = remote().server->openOscilloscope(serial);
  if (!scope) {
    state.SkipWithError("open failed");
    return;
  }
  MeasurementEvents events;
  scope->eventSignal.connect([&events](Event event, uint32_t value) {
    MeasurementEvents::onEvent(&events, static_cast<uint32_t>(event), value);
  });
  const OscilloscopeSettings settings = throughputSettings(scope->getCapabilities());
  if (!scope->start(settings, false) || !events.waitReady(0)) {
    state.SkipWithError("no block of 10^6 samples");
    return;
  }
  for (uint16_t ch = 0; ch < kThroughputChannels; ++ch)
    if (getDataRawTypeSize(scope->getDataRawType(ch)) != 2) {
      state.SkipWithError("the samples are not 16-bit");
      return;
    }
  RecordBuffers buffers(kThroughputChannels, kThroughputSamples * 2);
  for (auto _ : state) {
    if (scope->getData(buffers.pointers.data(), kThroughputChannels, 0, kThroughputSamples) !=
        kThroughputSamples)
      state.SkipWithError("short read");
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kThroughputSamples * kThroughputChannels * 2));
  scope->stop();
}

// The same byte count as one request and response of libzorvan-nw between
// the same two processes.
void legacyEchoThroughput(benchmark::State& state) {
  zorvan_nw_connection* connection = legacyConnection();
  if (connection == nullptr) {
    state.SkipWithError("no connection");
    return;
  }
  const uint32_t bytes = static_cast<uint32_t>(kThroughputSamples * kThroughputChannels * 2);
  zorvan_nw_message* request = nullptr;
  zorvan_nw_message_new_request(Simulators::InstrumentServer::kRawEchoCommand, sizeof bytes,
                                &bytes, &request);
  for (auto _ : state) {
    zorvan_nw_message* response = nullptr;
    zorvan_nw_connection_send_message_and_wait_for_response(connection, request, &response, 30);
    uint32_t size = 0;
    if (response == nullptr || zorvan_nw_message_data_size(response, &size) != 0 || size != bytes)
      state.SkipWithError("no full echo");
    zorvan_nw_message_delete(response);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  zorvan_nw_message_delete(request);
  zorvan_nw_connection_delete(connection);
}

// Start, data ready and read of a 1,000-sample KXF block, remote (1) or on
// a local demo (0).
void measurementCycle(benchmark::State& state) {
  MeasuringScope scope(state.range(0) != 0);
  if (scope.handle() == 0) {
    state.SkipWithError("open failed");
    return;
  }
  constexpr uint64_t kLength = 1000;
  scope.configure(kBlockModeBit, 1e8, kLength, 1);
  RecordBuffers buffers(1, kLength * 8);
  for (auto _ : state) {
    if (!scope.startAndWait() ||
        zorvan_hw_oscilloscope_get_data_raw(scope.handle(), buffers.pointers.data(), 1, 0,
                                            kLength) != kLength) {
      state.SkipWithError("cycle failed");
      break;
    }
  }
}

// CPU seconds of every thread of this process so far (the simulated server
// is a process of its own).
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A remote KXF streaming one channel in records of 10,000 samples at
// state.range(0) records a second for 3 s, each read as it becomes ready:
// the process's CPU time per record, where the network library's threads,
// its loop monitor among them, run for every data ready.
void remoteStreamCpu(benchmark::State& state) {
  MeasuringScope scope(true);
  if (scope.handle() == 0) {
    state.SkipWithError("open failed");
    return;
  }
  constexpr uint64_t kRecord = 10000;
  const int64_t perSecond = state.range(0);
  scope.configure(kStreamModeBit, static_cast<double>(kRecord * perSecond), kRecord, 1);
  RecordBuffers buffers(1, kRecord * 8);
  double cpu = 0;
  double seconds = 0;
  int64_t records = 0;
  for (auto _ : state) {
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    uint64_t seen = scope.events().readyCount();
    if (!zorvan_hw_oscilloscope_start(scope.handle())) {
      state.SkipWithError("the start failed");
      break;
    }
    int64_t read = 0;
    while (read < perSecond * 3) {
      if (!scope.events().waitReady(seen)) {
        state.SkipWithError("no data ready for 30 s");
        break;
      }
      seen = scope.events().readyCount();
      for (; zorvan_hw_oscilloscope_is_data_ready(scope.handle()); ++read)
        zorvan_hw_oscilloscope_get_data_raw(scope.handle(), buffers.pointers.data(), 1, 0,
                                            kRecord);
    }
    records += read;
    zorvan_hw_oscilloscope_stop(scope.handle());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += processCpuSeconds() - cpuBefore;
  }
  if (records == 0 || seconds <= 0)
    return;
  state.counters["records_per_s"] = static_cast<double>(records) / seconds;
  state.counters["process_cpu_us_per_record"] = cpu * 1e6 / static_cast<double>(records);
}

// Why a 4-channel stream at rate did not run for the time without
// overflow, its reader taking every record as it becomes ready; empty when
// it did.
// The rate the model accepted in accepted.
std::string streamFailure(MeasuringScope& scope, double rate, std::chrono::seconds time,
                          double& accepted) {
  constexpr uint64_t kStreamRecord = 10000;
  scope.configure(kStreamModeBit, rate, kStreamRecord, kThroughputChannels);
  accepted = zorvan_hw_oscilloscope_get_sample_rate(scope.handle());
  if (accepted < rate * 0.99)
    return "the model's stream takes at most " + std::to_string(accepted) + " S/s";
  RecordBuffers buffers(kThroughputChannels, kStreamRecord * 8);
  const uint64_t overflowsBefore = scope.events().overflowCount();
  if (!zorvan_hw_oscilloscope_start(scope.handle()))
    return "the start failed";
  const auto end = std::chrono::steady_clock::now() + time;
  uint64_t seen = scope.events().readyCount();
  std::string failure;
  while (failure.empty() && std::chrono::steady_clock::now() < end) {
    if (scope.events().overflowCount() != overflowsBefore ||
        zorvan_hw_oscilloscope_is_data_overflow(scope.handle()))
      failure = "overflow";
    else if (!scope.events().waitReady(seen))
      failure = "no data ready for 30 s";
    seen = scope.events().readyCount();
    while (failure.empty() && zorvan_hw_oscilloscope_is_data_ready(scope.handle()))
      zorvan_hw_oscilloscope_get_data_raw(scope.handle(), buffers.pointers.data(),
                                          kThroughputChannels, 0, kStreamRecord);
  }
  zorvan_hw_oscilloscope_stop(scope.handle());
  if (failure.empty() && scope.events().overflowCount() != overflowsBefore)
    failure = "overflow";
  return failure;
}

// The highest rate in doubling steps from 1 MS/s that a 4-channel stream
// holds for 5 s; 0 when even the first does not. A step beyond the model's
// top rate is tried at that top rate instead, the last step.
double highestStreamRate(bool remoteScope) {
  MeasuringScope scope(remoteScope);
  if (scope.handle() == 0)
    return 0;
  double held = 0;
  for (double rate = 1e6; rate <= 1e10; rate *= 2) {
    double accepted = 0;
    std::string failure = streamFailure(scope, rate, std::chrono::seconds(5), accepted);
    const bool topRate = accepted < rate * 0.99 && accepted > held;
    if (topRate) {
      rate = accepted;
      failure = streamFailure(scope, rate, std::chrono::seconds(5), accepted);
    }
    std::printf("stream %-6s %.0f S/s: %s\n", remoteScope ? "remote" : "local", rate,
                failure.empty() ? "held for 5 s" : failure.c_str());
    std::fflush(stdout);
    if (!failure.empty())
      break;
    held = rate;
    if (topRate)
      break;
  }
  return held;
}

// The open against its reference with one busy thread on every CPU the
// benchmark may run on.
template <void (*Benchmark)(benchmark::State&)>
void loaded(benchmark::State& state) {
  Zorvan::Bench::BusyLoad load;
  Benchmark(state);
}

BENCHMARK(tcpConnect)->UseRealTime();
BENCHMARK(loaded<tcpConnect>)->Name("tcpConnect/loaded")->UseRealTime();
BENCHMARK(loaded<legacyRoundTrip>)->Name("legacyRoundTrip/loaded")->UseRealTime();
BENCHMARK(loaded<remoteOpen>)->Name("remoteOpen/loaded")->Arg(kKxf)->UseRealTime();
BENCHMARK(legacyConnect)->UseRealTime();
BENCHMARK(legacyRoundTrip)->UseRealTime();
BENCHMARK(synchronousConnect)->Arg(1)->Arg(19)->UseRealTime();
BENCHMARK(plainCommandIo)->UseRealTime();
BENCHMARK(remoteOpen)->Arg(kKxf)->Arg(kPla)->UseRealTime();
BENCHMARK(localVerifySampleRate)->UseRealTime();
BENCHMARK(remoteVerifySampleRate)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(sixteenLegacyConnects)->UseRealTime();
BENCHMARK(remoteGeneratorSetFrequency)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(remoteGeneratorStartWaveform)->UseRealTime();
BENCHMARK(legacyOneWayWaveform)->UseRealTime();
BENCHMARK(sixteenBackgroundConnects)->UseRealTime();
BENCHMARK(serverQuery);
BENCHMARK(itemSerialNumber);
BENCHMARK(remoteBlockThroughput)->UseRealTime();
BENCHMARK(legacyEchoThroughput)->UseRealTime();
BENCHMARK(measurementCycle)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(remoteStreamCpu)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime();

// Keeps the real time per iteration of every benchmark.
class TimeReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
        continue;
      seconds[run.run_name.str()] = run.GetAdjustedRealTime();
      if (const auto found = run.counters.find("bytes_per_second"); found != run.counters.end())
        bytesPerSecond[run.run_name.str()] = found->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
  std::map<std::string, double> bytesPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
  zorvan_hw_init();
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& t = reporter.seconds;
  const auto at = [&](const char* name) {
    const auto found = t.find(name);
    return found == t.end() ? 0.0 : found->second;
  };
  const double tcp = at("tcpConnect/real_time");
  const double trip = at("legacyRoundTrip/real_time");
  if (tcp > 0 && trip > 0) {
    for (const char* name : {"synchronousConnect/1/real_time", "synchronousConnect/19/real_time"})
      std::printf("ratio %-34s / (tcp connect + 3 round trips) = %.3f (target <= 1)\n", name,
                  at(name) / (tcp + 3 * trip));
    std::printf("ratio %-34s / round trip = %.3f (target <= 1.2)\n", "plainCommandIo/real_time",
                at("plainCommandIo/real_time") / trip);
    for (const char* name : {"remoteOpen/24/real_time", "remoteOpen/18/real_time"})
      std::printf("ratio %-34s / (tcp connect + 3 round trips) = %.3f (target <= 1)\n", name,
                  at(name) / (tcp + 3 * trip));
    const double loadedTcp = at("tcpConnect/loaded/real_time");
    const double loadedTrip = at("legacyRoundTrip/loaded/real_time");
    if (loadedTcp > 0 && loadedTrip > 0)
      std::printf("ratio %-34s / (tcp connect + 3 round trips), both loaded = %.3f (target <= 2)\n",
                  "remoteOpen/loaded/24/real_time",
                  at("remoteOpen/loaded/24/real_time") / (loadedTcp + 3 * loadedTrip));
    const double local = at("localVerifySampleRate/real_time");
    if (local > 0)
      std::printf("ratio %-34s / local demo = %.3f (target <= 2)\n",
                  "remoteVerifySampleRate/0/real_time",
                  at("remoteVerifySampleRate/0/real_time") / local);
    std::printf("ratio %-34s / round trip = %.3f (target <= 1.3)\n",
                "remoteVerifySampleRate/1/real_time",
                at("remoteVerifySampleRate/1/real_time") / trip);
    for (const auto& [arg, requests] : g_generatorRequestsPerCall) {
      const std::string name = "remoteGeneratorSetFrequency/" + std::to_string(arg) + "/real_time";
      if (requests > 0)
        std::printf("ratio %-34s / (%.2f requests x round trip) = %.3f (target <= 1.3)\n",
                    name.c_str(), requests, at(name.c_str()) / (requests * trip));
    }
    const double start = at("remoteGeneratorStartWaveform/real_time");
    if (start > 0)
      std::printf("ratio %-34s / 1 MiB start = %.3f (target >= 0.7)\n",
                  "legacyOneWayWaveform/real_time", at("legacyOneWayWaveform/real_time") / start);
    // Apart from the network library's own connect, which the set-up
    // cannot avoid.
    const double library = at("legacyConnect/real_time");
    for (const char* name : {"synchronousConnect/1/real_time", "synchronousConnect/19/real_time"})
      std::printf("ratio %-34s / (legacy connect + 3 round trips) = %.3f\n", name,
                  at(name) / (library + 3 * trip));
  }
  const double one = at("synchronousConnect/1/real_time");
  if (one > 0)
    std::printf("ratio %-34s / synchronous connect = %.3f (target <= 2)\n",
                "sixteenBackgroundConnects/real_time", at("sixteenBackgroundConnects/real_time") / one);
  // The same for the network library's own connects, which the servers'
  // connects are made of and cannot beat.
  const double legacy = at("legacyConnect/real_time");
  if (legacy > 0)
    std::printf("ratio %-34s / legacy connect = %.3f\n", "sixteenLegacyConnects/real_time",
                at("sixteenLegacyConnects/real_time") / legacy);
  const double sixteenLegacy = at("sixteenLegacyConnects/real_time");
  if (sixteenLegacy > 0)
    std::printf("ratio %-34s / sixteen legacy connects = %.3f\n",
                "sixteenBackgroundConnects/real_time",
                at("sixteenBackgroundConnects/real_time") / sixteenLegacy);
  const auto rateOf = [&](const char* name) {
    const auto found = reporter.bytesPerSecond.find(name);
    return found == reporter.bytesPerSecond.end() ? 0.0 : found->second;
  };
  const double echo = rateOf("legacyEchoThroughput/real_time");
  if (echo > 0)
    std::printf("ratio %-34s / raw echo throughput = %.3f (target >= 0.8)\n",
                "remoteBlockThroughput/real_time", rateOf("remoteBlockThroughput/real_time") / echo);
  const double localCycle = at("measurementCycle/0/real_time");
  if (localCycle > 0 && trip > 0)
    std::printf("ratio %-34s / (local cycle + 6 round trips) = %.3f (target <= 1)\n",
                "measurementCycle/1/real_time",
                at("measurementCycle/1/real_time") / (localCycle + 6 * trip));
  if (std::getenv("ZORVAN_BENCH_SKIP_STREAM") == nullptr) {
    const double localRate = highestStreamRate(false);
    const double remoteRate = highestStreamRate(true);
    if (localRate > 0)
      std::printf("ratio %-34s / local demo's = %.3f (target >= 0.8; %.0f vs %.0f S/s)\n",
                  "highest remote stream rate", remoteRate / localRate, remoteRate, localRate);
  }
  const double serial = at("itemSerialNumber");
  if (serial > 0)
    std::printf("ratio %-34s / item serial number = %.3f (target <= 2)\n", "serverQuery",
                at("serverQuery") / serial);
  zorvan_hw_fini();
  return 0;
}
