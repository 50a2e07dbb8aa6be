// Reads arbitrary bytes the way the instrument-sharing client reads a
// server's payloads: a device record, an entry record, the server's
// information fields, lists and flag sets. Only std::out_of_range may come
// out, and no read may leave the payload or allocate beyond it.
//
// Inputs whose first byte is 0xC0 or more play a hostile server to a
// remote oscilloscope instead: after a start of the mode, channels and
// record length the input names, the simulated server sends the input's
// measurement messages (data formats, trigger causes, stream data, LinkTest
// results, overflows, instrument events) as they are, answers block-data
// requests with the input's bytes, and the scope reads block and stream
// data into buffers that hold exactly the samples asked for. No read or
// copy may leave a buffer (AddressSanitizer), and no read may report more
// samples than were asked for. With bit 0x20 of that first byte set, the
// input's data formats whose kind byte has its top bit set are held back: each read sizes its buffers exactly
// for the sample types the scope reports at that moment, and the held
// format goes out between that sizing and the read's answer (just before
// the block-data answer, or just before a stream read).
#include "core/event_loop.h"
#include "data_unpacker.h"
#include "instrument_server.h"
#include "library/library_context.h"
#include "list/device_list.h"
#include "network/device_list_item_zviss.h"
#include "network/hardware_oscilloscope_zviss.h"
#include "network/network_requests.h"
#include "network/server_entry_record.h"
#include "network/zviss_commands.h"
#include "network/zviss_server.h"

#include <zorvan/hw.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Zorvan;

namespace {

std::shared_ptr<ZVISSServer>& server() {
  // Never destroyed: the fuzzer ends without tearing down its world.
  static auto* loop = new EventLoop();
  static auto* list = new DeviceList(*loop);
  static auto* made =
      new std::shared_ptr<ZVISSServer>(std::make_shared<ZVISSServer>("fuzz.invalid", *list));
  return *made;
}

template <typename Read>
void tolerate(const uint8_t* data, size_t size, Read&& read) {
  DataUnpacker reader(data, size);
  try {
    read(reader);
  } catch (const std::out_of_range&) {
  }
  if (reader.offset() > size)
    __builtin_trap();
}

// A remote KXF opened from the simulated server over loopback, never torn
// down. Every input ends with an EarthLock error of a channel no scope has,
// so the input's messages have all been handled once it comes back.
class HostileScopeWorld {
public:
  static constexpr uint32_t kModel = 24;
  static constexpr uint32_t kMarkerChannel = 0xFFFF;

  HostileScopeWorld() {
    zorvan_hw_init();
    m_simulated = new Simulators::InstrumentServer("127.0.0.1", 0);
    m_serial = m_simulated->addInstrument(kModel);
    m_client = new std::shared_ptr<ZVISSServer>(std::make_shared<ZVISSServer>(
        "127.0.0.1:" + std::to_string(m_simulated->port()),
        get_library_context()->getDeviceList()));
    if (!(*m_client)->connect(false))
      __builtin_trap();
    m_scope = new std::shared_ptr<HardwareOscilloscopeZVISS>(
        std::dynamic_pointer_cast<HardwareOscilloscopeZVISS>(
            (*m_client)->openOscilloscope(m_serial)));
    if (!*m_scope)
      __builtin_trap();
    (*m_scope)->eventSignal.connect([this](Event event, uint32_t value) {
      if (event != Event::EarthLockError || value != kMarkerChannel)
        return;
      std::lock_guard lock(m_markerMutex);
      ++m_markersSeen;
      m_markerSeen.notify_all();
    });
    // Every input starts from the state each one leaves (see
    // playHostileServer), so that a found input fails again on its own.
    forgetDataFormats();
  }

  HardwareOscilloscopeZVISS& scope() { return **m_scope; }
  uint16_t channelCount() { return static_cast<uint16_t>(scope().getCapabilities().channels.size()); }

  void push(uint32_t command, const uint8_t* payload, size_t size) {
    if (!m_simulated->pushEvent(m_serial, command, std::vector<uint8_t>(payload, payload + size)))
      __builtin_trap();
  }
  void answerBlockData(const uint8_t* payload, size_t size) {
    m_simulated->respondWith(ZVISS::Command::MeasuredData,
                             std::vector<uint8_t>(payload, payload + size));
  }
  // The format goes out just before every block-data answer; empty: none.
  void precedeBlockData(const std::vector<uint8_t>& format) {
    m_simulated->precedeAnswers(ZVISS::Command::MeasuredData,
                                format.empty() ? 0 : ZVISS::Command::DataFormat, format);
  }

  // A data format of no sample types and no limits, handled before this
  // returns together with everything pushed before it.
  void forgetDataFormats() {
    std::vector<uint8_t> payload = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> channel = {29, 0, 0, 0};
    for (uint16_t i = 0; i < channelCount(); ++i) {
      payload.insert(payload.end(), channel.begin(), channel.end());
      payload.resize(payload.size() + 29, 0);
    }
    push(ZVISS::Command::DataFormat, payload.data(), payload.size());
    settle();
  }

  // Waits until the scope has handled everything pushed so far; a scope
  // that stops handling its server's messages is a fault too.
  void settle() {
    const uint32_t marker[] = {9, kMarkerChannel};
    std::unique_lock lock(m_markerMutex);
    const uint64_t wanted = ++m_markersSent;
    lock.unlock();
    push(ZVISS::Command::InstrumentEvent, reinterpret_cast<const uint8_t*>(marker),
         sizeof marker);
    lock.lock();
    if (!m_markerSeen.wait_for(lock, std::chrono::seconds(60),
                               [&] { return m_markersSeen >= wanted; }))
      __builtin_trap();
  }

private:
  Simulators::InstrumentServer* m_simulated = nullptr;
  uint32_t m_serial = 0;
  std::shared_ptr<ZVISSServer>* m_client = nullptr;
  std::shared_ptr<HardwareOscilloscopeZVISS>* m_scope = nullptr;
  std::mutex m_markerMutex;
  std::condition_variable m_markerSeen;
  uint64_t m_markersSent = 0;
  uint64_t m_markersSeen = 0;
};

HostileScopeWorld& hostileScopeWorld() {
  static auto* world = new HostileScopeWorld();
  return *world;
}

// Reads count samples of every channel into buffers of exactly count
// samples of the widest raw type; a result above count is a fault.
void readHostileData(HardwareOscilloscopeZVISS& scope, uint16_t channels, uint32_t start,
                     uint32_t count) {
  std::vector<std::vector<uint8_t>> storage(channels);
  std::vector<void*> buffers(channels, nullptr);
  for (uint16_t i = 0; i < channels; ++i) {
    // Every third channel is not asked for.
    if (i % 3 == 2)
      continue;
    storage[i].resize(size_t{count} * 8);
    buffers[i] = storage[i].data();
  }
  if (scope.getData(buffers.data(), channels, start, count) > count)
    __builtin_trap();
}

// Reads count samples of every channel into buffers sized exactly for the
// types the scope reports now, as the device sizes them, and names those
// types to the read; a result above count is a fault.
void readSizedNow(HardwareOscilloscopeZVISS& scope, uint16_t channels, uint32_t start,
                  uint32_t count, const std::function<void()>& beforeRead) {
  const std::vector<DataRawType> types = scope.getDataRawTypes(channels);
  std::vector<std::vector<uint8_t>> storage(channels);
  std::vector<void*> buffers(channels, nullptr);
  for (uint16_t i = 0; i < channels; ++i) {
    storage[i].resize(size_t{count} * getDataRawTypeSize(types[i]));
    if (i % 3 != 2 && !storage[i].empty())
      buffers[i] = storage[i].data();
  }
  beforeRead();
  if (scope.getDataSizedFor(buffers.data(), channels, start, count, types.data()) > count)
    __builtin_trap();
}

// Messages the input sends, in the order it lists them: a kind byte, a
// 16-bit length and that many bytes (fewer at the input's end).
constexpr uint32_t kHostileMessages[] = {
    ZVISS::Command::DataFormat,      ZVISS::Command::DataOverflow,
    ZVISS::Command::Triggered,       ZVISS::Command::StreamData,
    ZVISS::Command::LinkTestResults, ZVISS::Command::InstrumentEvent};
constexpr uint64_t kHostileRecordLengths[] = {0, 1, 3, 8, 64, 300, 1000, 2048};

void playHostileServer(const uint8_t* data, size_t size, bool changeFormats) {
  HostileScopeWorld& world = hostileScopeWorld();
  HardwareOscilloscopeZVISS& scope = world.scope();
  DataUnpacker reader(data, size);
  const uint8_t mode = reader.remaining() > 0 ? reader.readU8() : 0;
  OscilloscopeSettings settings;
  settings.measureMode = mode & 1;
  settings.recordLength = kHostileRecordLengths[mode >> 5];
  settings.channels.resize(world.channelCount());
  for (size_t i = 0; i < settings.channels.size(); ++i)
    settings.channels[i].enabled = (mode >> (1 + i % 4) & 1) != 0;
  // No coupling is chosen, so the start stops before it sends anything,
  // after it has reset the stream state for these settings.
  scope.start(settings, false);
  std::vector<uint8_t> heldFormat;
  while (reader.remaining() >= 3) {
    const uint8_t kind = reader.readU8();
    const uint16_t length = reader.readU16();
    const size_t taken = std::min<size_t>(length, reader.remaining());
    const uint8_t* bytes = reader.data() + reader.offset();
    reader.skip(taken);
    const uint8_t slot = kind % 8;
    if (changeFormats && slot == 0 && (kind & 0x80) != 0) {
      heldFormat.assign(bytes, bytes + taken);
      continue;
    }
    if (slot < std::size(kHostileMessages)) {
      world.push(kHostileMessages[slot], bytes, taken);
      continue;
    }
    // A data read: channel count and sample count from the kind byte and
    // the length; for block mode the bytes are the server's answer.
    const uint16_t channels = static_cast<uint16_t>((kind >> 3) % 6);
    const uint32_t count = length % 2049;
    const uint32_t start = (kind >> 6) == 3 ? length / 3 : 0;
    if (slot == 6)
      world.answerBlockData(bytes, taken);
    else
      world.settle();
    if (!changeFormats) {
      readHostileData(scope, channels, start, count);
      continue;
    }
    readSizedNow(scope, channels, start, count, [&] {
      if (heldFormat.empty())
        return;
      if (slot == 6)
        world.precedeBlockData(heldFormat);
      else
        world.push(ZVISS::Command::DataFormat, heldFormat.data(), heldFormat.size());
    });
    world.precedeBlockData({});
    heldFormat.clear();
  }
  // The formats this input sent are cleared before the next one starts, in
  // the same wait that sees this input's messages handled: the next input
  // finds every channel without a sample type, as the first one does. One
  // wait for the server an input, not two: on an idle machine the waits
  // are most of what a short input costs.
  world.forgetDataFormats();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] >= 0xC0) {
    playHostileServer(data + 1, size - 1, (data[0] & 0x20) != 0);
    return 0;
  }
  tolerate(data, size, [](DataUnpacker& reader) {
    const auto item = std::make_shared<DeviceListItemZVISS>(server(), reader);
    if (item->getMembers().size() > reader.size())
      __builtin_trap();
  });
  tolerate(data, size, [](DataUnpacker& reader) {
    uint8_t record[84];
    writeServerEntryRecord(reader, record);
  });
  tolerate(data, size, [](DataUnpacker& reader) {
    zorvan_core_uuid uuid;
    Network::readVersion(reader, true);
    Network::readUuid(reader, uuid);
    reader.readBlock();
  });
  tolerate(data, size, [](DataUnpacker& reader) {
    std::vector<bool> flags;
    reader.readFlagSet(flags);
    std::vector<double> values;
    reader.readList(values);
    if (flags.size() > 8 * reader.size() || values.size() * 8 > reader.size())
      __builtin_trap();
  });
  return 0;
}
