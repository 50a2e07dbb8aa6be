#pragma once

// A small oscilloscope model for the demo driver's tests, built like the
// USB model rules (a capability builder and a verification factory), and a
// log of the events a driver posts to its own loop.

#include "demo/hardware_oscilloscope_demo.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan::Test {

// Couplings of the model: DC, AC and the resistance coupling with float samples.
constexpr uint32_t kDc = 0;
constexpr uint32_t kAc = 1;
constexpr uint32_t kResistance = 4;
// The 8 V range of DC and AC; the range 4 of the resistance coupling.
constexpr uint64_t kRange8V = 5;
constexpr uint64_t kRange4 = 0;

// Stream and block; block mode's top rate 100 MS/s first; ranges 0.2 to 80 V
// on DC and AC, 4 and 40 on the resistance coupling; every trigger kind
// with every condition; two bandwidths.
void buildDemoTestModel(OscilloscopeCapabilities& capabilities, const HardwareInfo& info);
// The same model able to stream only, at 10 MS/s first.
void buildStreamOnlyTestModel(OscilloscopeCapabilities& capabilities, const HardwareInfo& info);
std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeDemoTestModelVerify(
    const OscilloscopeCapabilities& capabilities, uint32_t productId);

std::shared_ptr<HardwareOscilloscopeDemo> makeDemoTestScope(
    uint16_t channelCount = 4, uint16_t constructionWord = 0,
    OscilloscopeCapabilitiesBuilder builder = &buildDemoTestModel);

// Every channel enabled on DC, 8 V, no trigger; pre-sample ratio 0, time-out
// 0, no LinkTest.
OscilloscopeSettings demoTestSettings(uint16_t channelCount, uint32_t measureMode,
                                      uint64_t recordLength, double sampleRate,
                                      uint8_t resolution = 8);

// How long a test waits for a driver's events at most: a generous bound
// that only a hang reaches.
inline constexpr std::chrono::seconds kEventWaitLimit{20};

// Records the events of a driver as its loop delivers them.
class EventLog {
public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Event event;
    uint32_t value;
    Clock::time_point at;
    std::thread::id thread;
  };

  explicit EventLog(AbstractHardware& hardware);
  ~EventLog();

  std::vector<Entry> entries() const;
  std::vector<Event> events() const;
  // Waits until at least count events have arrived; false when the limit
  // passed first.
  bool waitForCount(size_t count, std::chrono::milliseconds limit) const;
  // Runs on the driver's loop whenever an event arrives, before it is logged.
  void onEvent(std::function<void(Event)> action);

private:
  // Shared with the slot, which may still run while the log goes away.
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Entry> entries;
    std::function<void(Event)> action;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
  boost::signals2::scoped_connection m_connection;
};

}  // namespace Zorvan::Test
