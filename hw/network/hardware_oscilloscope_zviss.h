#pragma once

#include "core/data_raw_type.h"
#include "data_unpacker.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "network/abstract_hardware_zviss.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

class HardwareOscilloscopeVerifyZVISS;

// The driver of an oscilloscope that an instrument server shares. Built on
// the instrument's own connection, on which the server has accepted the
// open: the description (0x400) fills the capability record and brings the
// verification record, from which the twin's local verifier is rebuilt.
// Measuring is not served yet: start, stop, forceTrigger and getData fail.
class HardwareOscilloscopeZVISS final : public AbstractHardwareOscilloscope,
                                        public AbstractHardwareZVISS {
public:
  // Blocks for the description exchange; throws when it fails or the
  // description cannot be read.
  explicit HardwareOscilloscopeZVISS(const std::shared_ptr<Network::Connection>& connection);
  ~HardwareOscilloscopeZVISS() override;

  bool isTimeoutTriggered() override { return false; }
  bool isForceTriggered() override { return false; }
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  bool stop() override;
  bool forceTrigger() override;
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override;
  uint64_t getValidPreSampleCount() override { return 0; }
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  bool isRangeMaxReachable(uint16_t channel) override;
  DataRawType getDataRawType(uint16_t channel) override;
  uint64_t getSamplePositionPeriod() override { return 0; }
  uint64_t getSamplePosition() override { return 0; }
  void setSamplePosition(uint64_t) override {}

  // The oscilloscope's own codes are answered here, every other one by the
  // server.
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  // A scope description (a block) from the reader's position, appended to
  // record.
  static void readScopeDescription(DataUnpacker& reader, OscilloscopeCapabilities& record);
  // The verification block; the rebuilt verifier bound to record, or empty
  // when it cannot be rebuilt here. Throws std::runtime_error when the
  // data's size is not the class's.
  static std::shared_ptr<AbstractHardwareOscilloscopeVerify> readVerifyData(
      DataUnpacker& reader, const OscilloscopeCapabilities& record, uint32_t productId);

  const std::shared_ptr<HardwareOscilloscopeVerifyZVISS>& getTwin() const { return m_twin; }

private:
  std::vector<bool> m_channelTriggered;
  std::vector<bool> m_triggerInputTriggered;
  std::vector<DataRawType> m_dataRawTypes;
  std::vector<int64_t> m_dataRawValueMin;
  std::vector<int64_t> m_dataRawValueZero;
  std::vector<int64_t> m_dataRawValueMax;
  std::vector<bool> m_rangeMaxReachable;
  std::vector<uint8_t> m_linkTestResults;
  std::shared_ptr<HardwareOscilloscopeVerifyZVISS> m_twin;
};

}  // namespace Zorvan
