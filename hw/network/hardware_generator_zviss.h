#pragma once

#include "data_unpacker.h"
#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_generator_verify.h"
#include "network/abstract_hardware_zviss.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

// The driver of a function generator that an instrument server shares.
// Built on the instrument's own connection, on which the server has
// accepted the open: the description (0x500) fills the capability record
// and brings the verification record. Every operation is one request; a
// failed or refused one throws, so the Generator reports it.
class HardwareGeneratorZVISS final : public AbstractHardwareGenerator,
                                     public AbstractHardwareZVISS {
public:
  // Blocks for the description exchange; throws when it fails or the
  // description cannot be read.
  explicit HardwareGeneratorZVISS(const std::shared_ptr<Network::Connection>& connection);
  ~HardwareGeneratorZVISS() override;

  uint64_t getAmplitudeRangeIndex() override { return m_amplitudeRangeIndex.load(); }
  // 4 (not known) when the server cannot be asked or answers oddly.
  uint32_t getStatus() override;
  void start(const GeneratorSettings& settings) override;
  void stop(const GeneratorSettings& settings) override;
  void setOutputEnable(const GeneratorSettings& settings) override;
  void setOutputInvert(const GeneratorSettings& settings) override;
  void setSignalType(const GeneratorSettings& settings) override;
  void setAmplitude(const GeneratorSettings& settings) override;
  void setFrequency(const GeneratorSettings& settings) override;
  void setOffset(const GeneratorSettings& settings) override;
  void setPhase(const GeneratorSettings& settings) override;
  void setSymmetry(const GeneratorSettings& settings) override;
  void setWidth(const GeneratorSettings& settings) override;
  void setLeadingEdgeTime(const GeneratorSettings& settings) override;
  void setTrailingEdgeTime(const GeneratorSettings& settings) override;
  void setData(const GeneratorSettings& settings) override;

  // The generator block of a description, into record; the counts of
  // trigger input and output blocks that follow it.
  struct TriggerCounts {
    uint16_t inputs = 0;
    uint16_t outputs = 0;
  };
  static TriggerCounts readGeneratorBlock(DataUnpacker block, GeneratorCapabilities& record);
  // The verification block: the rebuilt verifier bound to record, or empty
  // when it cannot be rebuilt or its version differs. Throws
  // std::runtime_error when the data's size is not the class's.
  static std::shared_ptr<AbstractHardwareGeneratorVerify> readVerifyData(
      DataUnpacker& reader, const GeneratorCapabilities& record);
  // The start request's payload, written over payload. Throws
  // std::length_error when the waveform cannot travel in one message.
  static void startPayload(const GeneratorSettings& settings, const GeneratorCapabilities& record,
                           std::vector<uint8_t>& payload);
  // The first data length x sample size bytes of the waveform held. Throws
  // std::length_error when the settings hold fewer bytes, or more than one
  // message carries.
  static std::vector<uint8_t> dataPayload(const GeneratorSettings& settings,
                                          const GeneratorCapabilities& record);
  // The server's status mask as the driver's status index.
  static uint32_t statusFromMask(const uint8_t* data, uint64_t size);

protected:
  void handleMessage(const Network::Message& message) override;
  void handleEvent(uint32_t event, uint32_t value) override;

private:
  // One request whose answer is not read; throws when it fails or the
  // server refuses it.
  void command(uint32_t command, const std::vector<uint8_t>& payload = {}) const;
  void sendValue(uint32_t command, double value) const;
  void sendFlag(uint32_t command, bool value) const;

  std::atomic<uint64_t> m_amplitudeRangeIndex{0};
  // Kept from start to start: a long waveform's buffer is not given back
  // to the system and faulted in again each time.
  std::mutex m_startMutex;
  std::vector<uint8_t> m_startPayload;
};

}  // namespace Zorvan
