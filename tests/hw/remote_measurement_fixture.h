#pragma once

// A remote oscilloscope driver opened against the Python peer, which plays
// the instrument server: it reads each request by the protocol's layout and
// builds the event and answer payloads the test sends back.

#include "core/event.h"
#include "hw/zviss_fixture.h"
#include "network/hardware_oscilloscope_zviss.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace Zorvan::Test {

// Settings of 8-bit records of 1,000 samples at 1 MS/s, every channel
// active, in the mode (1 block, 0 stream).
inline OscilloscopeSettings wireSettingsFor(size_t channels, uint32_t mode = 1) {
  OscilloscopeSettings settings;
  settings.measureMode = mode;
  settings.resolution = 8;
  settings.clockSource = 1;
  settings.recordLength = 1000;
  settings.sampleRate = 1e6;
  settings.segmentCount = 1;
  settings.channels.resize(channels);
  for (ChannelSettings& channel : settings.channels) {
    channel.enabled = true;
    channel.coupling = 0;
    channel.rangeIndex = 1;
  }
  return settings;
}

class RemoteMeasurementPeer : public ZvissFixture {
protected:
  static constexpr uint32_t kSerial = 7;

  void SetUp() override {
    ZvissFixture::SetUp();
    if (IsSkipped())
      return;
    makeServer();
    connectWith({"serial=7 pid=24 types=1 canopen=1"});
  }

  void TearDown() override {
    m_hardware.reset();
    AbstractHardwareZVISS::waitForDeferredDestructions();
    ZvissFixture::TearDown();
  }

  // Opens the driver against a description of the options and records its
  // events.
  HardwareOscilloscopeZVISS& openHardware(const std::string& options) {
    auto opening = std::async(std::launch::async, [this] {
      return std::dynamic_pointer_cast<HardwareOscilloscopeZVISS>(
          m_server->openOscilloscope(kSerial));
    });
    EXPECT_EQ(peer("instrument"), "accepted");
    const std::vector<std::string> open = words(peer("next 20"));
    peer("respond 0x102 " + open.at(4) + " -");
    const std::vector<std::string> describe = words(peer("next 20"));
    peer("respond 0x400 " + describe.at(4) + " " + build("description " + options));
    m_hardware = opening.get();
    if (!m_hardware)
      throw std::runtime_error("the open failed");
    m_hardware->eventSignal.connect([this](Event event, uint32_t value) {
      std::lock_guard lock(m_eventsMutex);
      m_events.push_back({event, value});
    });
    return *m_hardware;
  }

  // Sends an event message built by a peer builder command (or raw hex).
  void push(uint32_t command, const std::string& payloadHex) {
    peer("event " + std::to_string(command) + " " + payloadHex);
  }

  bool nothingSent() { return peer("next 0.2") == "none"; }

  // Starts a one-channel measurement of 8-bit samples, the peer agreeing,
  // and sends the format message that tells the client the samples' codes.
  void startOneChannel(HardwareOscilloscopeZVISS& hw, const OscilloscopeSettings& settings) {
    EXPECT_TRUE(answered([&] { return hw.start(settings, false); }, "-"));
    push(0x40E, build("format 0 1:-128:0:127:1"));
  }

  // Answers the keep-alive pings that came meanwhile; false once the
  // instrument connection is gone. A wait on the client that calls it never
  // sees the connection end for want of answers.
  bool peerKeepsConnection() {
    const std::string reply = peer("next 0.05");
    return reply == "none" || reply.rfind("msg ", 0) == 0;
  }

  // The events seen so far, once the loop has run what was posted before.
  std::vector<std::pair<Event, uint32_t>> events() {
    settle();
    std::lock_guard lock(m_eventsMutex);
    return m_events;
  }
  size_t countOf(Event event) {
    size_t count = 0;
    for (const auto& seen : events())
      count += seen.first == event ? 1 : 0;
    return count;
  }
  void clearEvents() {
    settle();
    std::lock_guard lock(m_eventsMutex);
    m_events.clear();
  }

  // Waits until the loop has handled every message pushed before and run
  // the events those posted: a marker message is handled after them, and a
  // second marker, sent once the first was seen, after the events they
  // posted. The markers are EarthLock errors of channels no scope has.
  void settle() {
    for (const uint32_t marker : {kFirstMarker, kSecondMarker}) {
      push(0x300, hexWords({9, marker}));
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m_eventsMutex);
        for (const auto& seen : m_events)
          if (seen.first == Event::EarthLockError && seen.second == marker)
            return true;
        return false;
      })) << "the marker " << marker << " never came back";
    }
    std::lock_guard lock(m_eventsMutex);
    std::erase_if(m_events, [](const auto& seen) {
      return seen.first == Event::EarthLockError &&
             (seen.second == kFirstMarker || seen.second == kSecondMarker);
    });
  }

  static std::string hexWords(std::initializer_list<uint32_t> values) {
    std::string text;
    for (const uint32_t value : values)
      text += hexOf(&value, sizeof value);
    return text;
  }
  static std::string hexOf(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
      const uint8_t byte = static_cast<const uint8_t*>(data)[i];
      text += digits[byte >> 4];
      text += digits[byte & 15];
    }
    return text.empty() ? "-" : text;
  }

  static constexpr uint32_t kFirstMarker = 0xFFFF;
  static constexpr uint32_t kSecondMarker = 0xFFFE;

  std::shared_ptr<HardwareOscilloscopeZVISS> m_hardware;
  std::mutex m_eventsMutex;
  std::vector<std::pair<Event, uint32_t>> m_events;
};

}  // namespace Zorvan::Test
