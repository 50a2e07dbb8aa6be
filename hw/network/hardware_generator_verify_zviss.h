#pragma once

#include "devices/abstract_hardware_generator_verify.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

namespace Network {
class Connection;
}

// The verifier of a remote generator whose rules cannot be rebuilt here:
// every check is one request to the server. A check that cannot be
// answered (no server, a time-out, a refusal, an answer of the wrong size)
// gets its default. The connection is held weakly: after the instrument
// has gone every check gets its default.
//
// The connection is set while the instrument is built, before any other
// thread can reach the twin; checks from several threads may then run at
// once.
class HardwareGeneratorVerifyZVISS : public AbstractHardwareGeneratorVerify {
public:
  static constexpr uint32_t kTypeId = 8195;

  explicit HardwareGeneratorVerifyZVISS(const GeneratorCapabilities& capabilities);

  uint32_t getVersion() const override { return AbstractHardwareGeneratorVerify::getVersion() + 2; }

  void setConnection(const std::shared_ptr<Network::Connection>& connection);
  bool hasConnection() const { return !m_connection.expired(); }

  double verifyAmplitude(uint32_t signalType, bool autoRanging, uint64_t rangeIndex,
                         bool outputInvert, double amplitude, double offset) override;
  double verifyFrequency(uint32_t frequencyMode, uint32_t signalType, uint64_t dataLength,
                         double frequency, double width) override;
  double verifyOffset(uint32_t signalType, bool outputInvert, double offset,
                      double amplitude) override;
  double verifyPhase(uint32_t signalType, double phase) override;
  double verifySymmetry(uint32_t signalType, double symmetry) override;
  double verifyWidth(uint32_t signalType, double width, double frequency) override;
  double verifyLeadingEdgeTime(uint32_t signalType, double edgeTime, double frequency,
                               double symmetry, double width, double trailingEdgeTime) override;
  double verifyTrailingEdgeTime(uint32_t signalType, double edgeTime, double frequency,
                                double symmetry, double width, double leadingEdgeTime) override;
  uint64_t verifyDataLength(uint64_t dataLength, uint32_t signalType) override;
  uint64_t verifyBurstSegmentCount(uint64_t segmentCount, uint32_t signalType,
                                   uint32_t frequencyMode, uint64_t dataLength,
                                   double frequency) override;

private:
  template <typename T>
  T ask(uint32_t command, const std::vector<uint8_t>& payload, T fallback) const;
  double askEdgeTime(uint32_t command, uint32_t signalType, double edgeTime, double frequency,
                     double symmetry, double width, double otherEdgeTime) const;

  std::weak_ptr<Network::Connection> m_connection;
};

}  // namespace Zorvan
