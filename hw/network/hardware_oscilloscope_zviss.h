#pragma once

#include "core/data_raw_type.h"
#include "data_unpacker.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "devices/oscilloscope_capabilities.h"
#include "models/abstract_hardware_oscilloscope_verify_combined.h"
#include "network/abstract_hardware_zviss.h"
#include "network/zviss_stream_rings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

class HardwareOscilloscopeVerifyZVISS;

// The driver of an oscilloscope that an instrument server shares. Built on
// the instrument's own connection, on which the server has accepted the
// open: the description (0x400) fills the capability record and brings the
// verification record, from which the twin's local verifier is rebuilt.
//
// Every operation but the event handlers is a request on that connection
// and blocks its caller. The server's event messages arrive one at a time
// on the hardware's event loop: trigger causes and data formats are stored
// as they come, block data is fetched on demand, and stream data is
// collected into one ring of records per active channel. The stream state
// and the rings are guarded by one mutex that the handlers, the start's
// reset and the stream reads take; no callback runs under it.
class HardwareOscilloscopeZVISS final : public AbstractHardwareOscilloscope,
                                        public AbstractHardwareZVISS {
public:
  // Blocks for the description exchange; throws when it fails or the
  // description cannot be read.
  explicit HardwareOscilloscopeZVISS(const std::shared_ptr<Network::Connection>& connection);
  ~HardwareOscilloscopeZVISS() override;

  bool isTimeoutTriggered() override;
  bool isForceTriggered() override;
  bool isChannelTriggered(uint16_t channel) override;
  bool isTriggerInputTriggered(uint32_t id) override;
  bool start(const OscilloscopeSettings& settings, bool initialiseOnly) override;
  // False when the server refuses the stop or never answers it, and then
  // nothing changes here: the measurement goes on until its own data ready
  // or a stop the server carries out. A server refuses a block that has
  // just ended by itself, and that block's data ready follows as any other.
  bool stop() override;
  bool forceTrigger() override;
  // Returns the samples copied per channel, never more than any buffer
  // holds (length samples) nor than the server sent.
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override;
  // The read fails (0) when the server's format is not the one the
  // buffers were sized for: a block carries more bytes than its samples
  // take in that type, the format changed before the answer was in, or
  // the stream's records were built for another type.
  uint32_t getDataSizedFor(void* const* buffers, uint16_t channelCount, uint32_t start,
                           uint32_t length, const DataRawType* types) override;
  const std::vector<uint8_t>* getLinkTestData() override { return &m_linkTestResults; }
  // Segments belong to block measurements: 0 in stream mode and before the
  // first start.
  uint32_t getMeasuredSegmentCount() override;
  uint64_t getValidPreSampleCount() override { return m_validPreSampleCount.load(); }
  int64_t getDataRawValueMin(uint16_t channel) override;
  int64_t getDataRawValueZero(uint16_t channel) override;
  int64_t getDataRawValueMax(uint16_t channel) override;
  bool isRangeMaxReachable(uint16_t channel) override;
  DataRawType getDataRawType(uint16_t channel) override;
  bool setEarthLockEnabled(uint16_t channel, bool enabled) override;
  bool setEarthLockThreshold(uint16_t channel, double threshold) override;
  void setCombineMode(uint32_t mode) override;
  void setCombineClockOutput(bool on) override;
  void setCombineTriggerOutput(bool on) override;
  void setCombineTriggerInput(bool on) override;
  void setCombineSyncOutput(bool on) override;
  uint64_t getSamplePositionPeriod() override;
  uint64_t getSamplePosition() override;
  void setSamplePosition(uint64_t position) override;
  bool isTriggeredThroughBus() override;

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

  // The members' capability records of a combined instrument whose rules
  // were rebuilt, in member order; empty otherwise.
  using MemberCapabilities = std::vector<std::unique_ptr<OscilloscopeCapabilities>>;
  const MemberCapabilities& getMemberCapabilities() const { return m_memberCapabilities; }

  // A combination block: each member's scope block, its record appended to
  // records and its rebuilt rules given to combined. Throws
  // std::runtime_error "No combi data available" for an empty block and
  // "Verify versions do not match" for a member whose rules cannot be
  // rebuilt, std::out_of_range for a malformed one.
  static void readCombination(DataUnpacker block, MemberCapabilities& records,
                              AbstractHardwareOscilloscopeVerifyCombined& combined);

protected:
  void handleMessage(const Network::Message& message) override;
  void handleEvent(uint32_t event, uint32_t value) override;
  void handleStreamGap() override;

private:
  // The measurement state of the last start, guarded by m_streamMutex.
  struct StreamState {
    uint64_t recordLength = 0;
    uint32_t measureMode = 2;  // 0 stream, 1 block, 2 before the first start
    bool overflowReported = false;
    uint16_t lastActiveChannel = 0;
    std::vector<bool> channelActive;
    // The active channels in order, so that a read allocates nothing.
    std::vector<size_t> activeChannels;
    // The raw type of each channel's records, fixed when the rings are
    // built: the rings are filled and read as this type alone.
    std::vector<DataRawType> ringTypes;
  };

  void resetStream(const OscilloscopeSettings& settings);
  uint32_t getBlockData(void* const* buffers, uint16_t channelCount, uint32_t start,
                        uint32_t length, const DataRawType* types);
  uint32_t getStreamData(void* const* buffers, uint16_t channelCount, uint32_t start,
                         uint32_t length, const DataRawType* types);
  // Whether every given buffer's channel still has the type it was sized for.
  bool typesStand(void* const* buffers, uint16_t channelCount, const DataRawType* types) const;
  // A trigger cause asked of the server (segmented measurements).
  bool askTriggered(uint32_t command, const std::vector<uint8_t>& payload);
  // A request whose only answer is success or an error response.
  bool requestSucceeds(uint32_t command, const std::vector<uint8_t>& payload = {});
  // The server's object I/O, never the oscilloscope's own.
  uint32_t remoteIo(uint32_t code, const void* in, uint32_t inLength, void* out = nullptr,
                    uint32_t outLength = 0);
  // A combine flag sent to the server only when it changes; recorded once
  // the server carried it out.
  void setCombineFlag(uint32_t code, bool on, bool AbstractHardwareOscilloscope::*flag);
  // Bytes of one sample of a channel's records; the caller holds m_streamMutex.
  uint32_t ringSampleSize(size_t channel) const;

  void onDataFormat(DataUnpacker& reader);
  void onTriggered(DataUnpacker& reader);
  void onStreamData(DataUnpacker& reader);
  void onOverflow();
  // Marks the measurement's data overflow; false when it was marked
  // already, so that the event comes once per measurement. The caller holds
  // m_streamMutex and raises the event after it lets go.
  bool markOverflow();
  void onLinkTestResults(DataUnpacker& reader);
  // Posts an event of the present stream state: one whose state a later
  // start has reset is dropped.
  void raise(void (AbstractHardwareOscilloscope::*emitter)(), uint32_t times = 1);

  std::vector<std::atomic<bool>> m_channelTriggered;
  std::vector<std::atomic<bool>> m_triggerInputTriggered;
  std::atomic<bool> m_timeoutTriggered{false};
  std::atomic<bool> m_forceTriggered{false};
  std::atomic<uint32_t> m_segmentCount{0};
  std::atomic<uint64_t> m_validPreSampleCount{0};
  std::vector<std::atomic<DataRawType>> m_dataRawTypes;
  std::vector<std::atomic<int64_t>> m_dataRawValueMin;
  std::vector<std::atomic<int64_t>> m_dataRawValueZero;
  std::vector<std::atomic<int64_t>> m_dataRawValueMax;
  std::vector<std::atomic<bool>> m_rangeMaxReachable;
  std::mutex m_streamMutex;
  StreamState m_stream;
  ZVISS::StreamRings m_rings;
  // Counts starts; events carry the count of their moment.
  std::atomic<uint64_t> m_streamGeneration{0};
  // The measurement run that the present count belongs to. The device
  // object names the new run before the start counts: a message of the old
  // stream handled in between would otherwise report to the new run.
  std::atomic<uint64_t> m_streamRun{0};
  std::vector<uint8_t> m_linkTestResults;
  // Before the twin, whose member rules refer to them.
  MemberCapabilities m_memberCapabilities;
  std::shared_ptr<HardwareOscilloscopeVerifyZVISS> m_twin;
};

}  // namespace Zorvan
