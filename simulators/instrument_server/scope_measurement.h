#pragma once

#include "core/event.h"
#include "devices/oscilloscope_settings.h"
#include "requests_first_mutex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zorvan {
class AbstractHardwareOscilloscope;
}

namespace Zorvan::Simulators {

class PayloadReader;

// What the server served of one channel in one record or data answer.
struct TapEntry {
  uint64_t length = 0;
  std::string sha256;  // hex
};

// The digest a tap entry gives of bytes served.
std::string tapDigestOf(const std::vector<uint8_t>& bytes);

// The measuring side of one shared oscilloscope: starts, stops and forces
// its driver as clients ask, answers the trigger, data and EarthLock
// requests from it, and turns its events into the protocol's event
// messages, sent through send to every connection bound to it. Stream
// records go out in pieces of a set sample count, whatever the record
// length. Every channel's served bytes are tapped.
class ScopeMeasurement : public std::enable_shared_from_this<ScopeMeasurement> {
public:
  using Send = std::function<void(uint32_t command, const std::vector<uint8_t>& payload)>;

  static std::shared_ptr<ScopeMeasurement> create(
      std::shared_ptr<AbstractHardwareOscilloscope> scope, Send send, uint32_t pieceSamples,
      bool repeatFormat);
  ~ScopeMeasurement();
  // Joins the measurements whose last release fell on their driver's event
  // thread and were destroyed on a thread of their own.
  static void waitForDeferredDestructions() noexcept;

  // Whether the request is one this class answers.
  static bool handles(uint32_t command);
  // The answer's payload, or the error code in error.
  std::vector<uint8_t> answer(uint32_t command, PayloadReader& in, int16_t& error);

  // Sends nothing more: the owner is going away.
  void detach();

  void setPieceSamples(uint32_t samples);
  void setRepeatFormat(bool repeat);
  // Per record or data answer, one entry per channel served.
  std::vector<std::vector<TapEntry>> tap() const;

private:
  ScopeMeasurement(std::shared_ptr<AbstractHardwareOscilloscope> scope, Send send,
                   uint32_t pieceSamples, bool repeatFormat);

  void onEvent(Event event, uint32_t value);
  void send(uint32_t command, const std::vector<uint8_t>& payload);
  std::vector<uint8_t> start(PayloadReader& in, bool initialiseOnly, int16_t& error);
  std::vector<uint8_t> startLinkTest(PayloadReader& in, int16_t& error);
  std::vector<uint8_t> stop(int16_t& error);
  void beginRun();  // under m_mutex
  std::vector<uint8_t> blockData(PayloadReader& in, int16_t& error);
  std::vector<uint8_t> dataFormat();
  std::vector<uint8_t> triggerCauses();
  void streamRecord();
  void sendPieces();
  void record(const std::vector<std::vector<uint8_t>>& channels);

  const std::shared_ptr<AbstractHardwareOscilloscope> m_scope;
  // Held while a start or an event sends, so that a stream's format goes
  // out before its first data.
  RequestsFirstMutex m_mutex;
  Send m_send;
  OscilloscopeSettings m_settings;
  uint64_t m_run = 0;
  uint32_t m_pieceSamples = 1000;
  bool m_repeatFormat = false;
  // Stream samples not yet sent, per channel.
  std::vector<std::vector<uint8_t>> m_pending;
  mutable std::mutex m_tapMutex;
  std::vector<std::vector<TapEntry>> m_tap;
};

}  // namespace Zorvan::Simulators
