#pragma once

#include "devices/abstract_hardware_oscilloscope_verify.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

namespace Network {
class Connection;
}

// The verifier of a remote oscilloscope: a local verifier rebuilt from the
// server's description answers when there is one, otherwise each question
// is one request to the server. A question that cannot be answered (no
// server, a time-out, a response of the wrong size, a failing local rule)
// gets its default. The connection is held weakly: after the instrument
// has gone every remote question gets its default.
//
// The connection and the local verifier are set while the instrument is
// built, before any other thread can reach the twin; calls from several
// threads may then run at once.
class HardwareOscilloscopeVerifyZVISS : public AbstractHardwareOscilloscopeVerify {
public:
  explicit HardwareOscilloscopeVerifyZVISS(const OscilloscopeCapabilities& capabilities);

  uint32_t getVersion() const override {
    return AbstractHardwareOscilloscopeVerify::getVersion() + 2;
  }

  void setConnection(const std::shared_ptr<Network::Connection>& connection);
  void setLocalVerify(std::shared_ptr<AbstractHardwareOscilloscopeVerify>&& verify);
  const std::shared_ptr<AbstractHardwareOscilloscopeVerify>& getLocalVerify() const {
    return m_localVerify;
  }

  // Stream mode is always computed here, in single precision against the
  // buffer-pool memory limit.
  uint64_t verifyRecordLength(uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
                              const std::vector<bool>& enabledChannels) override;
  double verifySampleRate(uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  void verifySampleRates(double* sampleRates, uint64_t count, uint32_t measureMode,
                         uint32_t autoResolutionMode, uint8_t resolution,
                         const std::vector<bool>& enabledChannels) override;
  uint32_t verifySegmentCount(uint32_t segmentCount, uint64_t recordLength,
                              const std::vector<bool>& enabledChannels) override;
  double verifyTriggerDelay(uint32_t measureMode, double delay, double sampleRate) override;
  double verifyTriggerTimeout(uint32_t measureMode, double timeout, double sampleRate) override;
  bool isChannelAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                          const std::vector<bool>& enabledChannels, double sampleRate) override;
  bool isChannelTriggerAvailable(uint16_t channel, uint32_t measureMode, uint8_t resolution,
                                 const std::vector<bool>& enabledChannels,
                                 const std::vector<bool>& triggerEnabledChannels,
                                 double sampleRate) override;
  double verifyTriggerTime(uint16_t channel, uint32_t timeIndex, uint32_t measureMode,
                           uint32_t triggerKind, uint32_t triggerCondition, double time,
                           double sampleRate) override;

  // The stream-mode bound for a resolution, as the twin computes it.
  static uint64_t streamRecordLengthBound(uint8_t resolution, uint64_t memoryLimit);

private:
  // The server's answer of exactly sizeof(T) bytes, else fallback.
  template <typename T>
  T ask(uint32_t command, const std::vector<uint8_t>& payload, T fallback) const;

  std::weak_ptr<Network::Connection> m_connection;
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> m_localVerify;
};

}  // namespace Zorvan
