/*
 * Collects one record per measured segment and hands out the segments' samples, oldest first.
 * resetSegmentStore prepares the store, readSegmentRecords appends records when the trigger,
 * data-ready or stop path calls it, and the query methods look at the front record. In block mode
 * readData copies the samples of that record and removes it, so the queries then describe the next
 * segment. recordMutex guards the store and is taken after driverMutex where both are held.
 */
#include "usb/kxc/hardware_oscilloscope_kxc.h"

#include "usb/kxc/acquisition_kxc.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

namespace Zorvan {
namespace {

enum KxcSegmentRegister : uint16_t {
  kSegmentAddressRegisterKXC = 2,
  kSegmentSyncRegisterKXC = 22,
  kSegmentChannelRegisterKXC = 1,
  kSegmentExternalRegisterKXC = 9,
  kSegmentGeneratorRegisterKXC = 16,
  kSegmentStatusRegisterKXC = 20,
  kSegmentsNotMeasuredRegisterKXC = 10,
};

}  // namespace

void HardwareOscilloscopeKXC::resetSegmentStore(uint16_t pendingCount, uint32_t period) {
  std::lock_guard lock(recordMutex);
  segmentStore.clear();
  // The count and period are set after clear() so that clearing cannot wipe them. recordsRead
  // restarts too, because it adds up over several calls of readSegmentRecords.
  segmentStore.pendingCount = pendingCount;
  segmentStore.positionPeriod = period;
  recordsRead = 0;
}

// Copies the settings a record is computed from, so the conversion can run without recordMutex.
// The caller holds that mutex because positionPeriod comes from the store.
KxcRecordContext HardwareOscilloscopeKXC::recordContext() const {
  KxcRecordContext c;
  c.adcMode = adcMode;
  c.divider = sampleRateDivider;
  c.resolution = resolution;
  c.armed = fullPreSamples;
  for (size_t ch = 0; ch < 2 && ch < channels.size(); ++ch)
    c.channelEnabled[ch] = channels[ch].enabled;
  c.twoChannels = !singlePair;
  c.preSamples = preSampleCount;
  c.validPreSampleLimit = preSampleLimit;
  c.delaySamples = triggerAddressOffset;
  c.positionPeriod = segmentStore.positionPeriod;
  c.combineMode = combineMode;
  c.sampleRate = sampleRate;
  return c;
}

// The caller holds driverMutex. recordMutex is held only to take the snapshot and to append the
// result, so the query methods do not wait for the register transfers in between.
void HardwareOscilloscopeKXC::readSegmentRecords() {
  uint16_t pending = 0;
  KxcRecordContext context;
  {
    std::lock_guard lock(recordMutex);
    pending = segmentStore.pendingCount;
    context = recordContext();
  }
  std::vector<KxcSegmentRecord> read;
  bool interrupted = false;
  // A controller that fails or leaves mid-way keeps what was read; the
  // events of the measurement still go out.
  try {
    if (pending >= 2) {
      const uint16_t notMeasured = controller->readRegisterU16(kSegmentsNotMeasuredRegisterKXC);
      // With 10 segments pending and 3 not measured, 7 records are read. A count equal to or above
      // pending gives 0 instead of wrapping.
      pending = notMeasured >= pending ? 0 : static_cast<uint16_t>(pending - notMeasured);
    }
    read.reserve(pending);
    for (uint16_t i = 0; i < pending; ++i) {
      KxcSegmentRegisters r;
      r.address = controller->readRegisterU32(kSegmentAddressRegisterKXC);
      r.syncWord = controller->readRegisterU16(kSegmentSyncRegisterKXC);
      r.channelBits = controller->readRegisterU8(kSegmentChannelRegisterKXC);
      r.externalBits = controller->readRegisterU8(kSegmentExternalRegisterKXC);
      r.generatorBits = controller->readRegisterU8(kSegmentGeneratorRegisterKXC);
      r.status = controller->readRegisterU8(kSegmentStatusRegisterKXC);
      // A record is added only after all six registers have been read. An exception part-way drops
      // that segment and keeps the ones before it.
      read.push_back(segmentRecordKXC(r, context));
    }
  } catch (const std::exception&) {
    interrupted = true;
  }
  std::lock_guard lock(recordMutex);
  recordsRead += static_cast<uint32_t>(read.size());
  // readSegment derives the memory address from pendingCount, so it has to match the records that
  // exist. If 4 of 10 were read before an error, it becomes 4.
  segmentStore.pendingCount =
    interrupted ? static_cast<uint16_t>(std::min<uint32_t>(recordsRead, UINT16_MAX)) : pending;
  segmentStore.records.insert(segmentStore.records.end(), read.begin(), read.end());
}

// The inner block releases driverMutex before the base class is called, as in eventDataReady.
void HardwareOscilloscopeKXC::eventTriggered() {
  {
    std::lock_guard lock(driverMutex);
    readSegmentRecords();
  }
  AbstractHardwareOscilloscopeFX2::eventTriggered();
}

void HardwareOscilloscopeKXC::eventDataReady() {
  {
    std::lock_guard lock(driverMutex);
    updateRawRange();
    if (measureMode == measureModeBlock) {
      uint16_t pending = 0;
      {
        std::lock_guard records(recordMutex);
        pending = segmentStore.pendingCount;
      }
      // Reading appends and never replaces. A single segment with fullPreSamples is therefore
      // skipped here, since eventTriggered reads records without this condition and a second read
      // would add the segment twice.
      if (!fullPreSamples || pending >= 2)
        readSegmentRecords();
      // When a second link test phase is running, the event is swallowed: listeners hear of the
      // data only once the whole test has ended.
      if (linkTestState != 0 && continueLinkTest())
        return;
    }
    if (measureMode == measureModeStream)
      validPreSamples = 0;
  }
  // Reported without the mutex: a listener may start the next measurement.
  AbstractHardwareOscilloscope::eventDataReady();
}

bool HardwareOscilloscopeKXC::stop() {
  std::unique_lock lock(driverMutex);
  const bool stopped = stopMeasurement(lock);
  // If the measurement could not be stopped, the records and the link test stay as they are.
  if (!stopped)
    return false;
  uint16_t pending = 0;
  {
    std::lock_guard records(recordMutex);
    pending = segmentStore.pendingCount;
  }
  // Segments completed before the stop remain readable, because their records are fetched now.
  if (pending >= 2) {
    updateRawRange();
    readSegmentRecords();
  }
  if (linkTestState != 0)
    endLinkTest();
  return true;
}

void HardwareOscilloscopeKXC::endLinkTest() {
  // linkTestResults is not touched, so the outcome outlives the test.
  linkTestState = 0;
  linkTestSettings.reset();
}

std::vector<KxcSegmentRecord> HardwareOscilloscopeKXC::getSegmentRecords() {
  std::lock_guard lock(recordMutex);
  // A copy is returned because readSegment removes records from the store.
  return {segmentStore.records.begin(), segmentStore.records.end()};
}

bool HardwareOscilloscopeKXC::isTimeoutTriggered() {
  std::lock_guard lock(recordMutex);
  return !segmentStore.records.empty() && segmentStore.records.front().timeoutTriggered;
}

bool HardwareOscilloscopeKXC::isForceTriggered() {
  std::lock_guard lock(recordMutex);
  return !segmentStore.records.empty() && segmentStore.records.front().forceTriggered;
}

bool HardwareOscilloscopeKXC::isChannelTriggered(uint16_t channel) {
  std::lock_guard lock(recordMutex);
  return !segmentStore.records.empty() && channel < 3 &&
         segmentStore.records.front().channelTriggered[channel];
}

// The input's place in capabilities.triggerInputs selects the flag in the record, so the order of
// that list matters. An unknown id gives false.
bool HardwareOscilloscopeKXC::isTriggerInputTriggered(uint32_t id) {
  const auto& inputs = capabilities.triggerInputs;
  const auto found = std::find_if(inputs.begin(), inputs.end(),
                                  [id](const auto& input) { return input.id == id; });
  const auto index = static_cast<size_t>(found - inputs.begin());
  std::lock_guard lock(recordMutex);
  return found != inputs.end() && index < 6 && !segmentStore.records.empty() &&
         segmentStore.records.front().inputTriggered[index];
}

bool HardwareOscilloscopeKXC::isTriggeredThroughBus() {
  std::lock_guard lock(recordMutex);
  return !segmentStore.records.empty() && segmentStore.records.front().triggerOrigin;
}

uint32_t HardwareOscilloscopeKXC::getMeasuredSegmentCount() {
  std::lock_guard lock(recordMutex);
  // Segments already fetched through readData no longer count: after 2 of 5 have been read, the
  // answer is 3.
  return static_cast<uint32_t>(segmentStore.records.size());
}

uint64_t HardwareOscilloscopeKXC::getValidPreSampleCount() {
  std::lock_guard lock(recordMutex);
  if (segmentStore.records.empty())
    return 0;
  return std::min<uint64_t>(preSampleCount, segmentStore.records.front().validPreSamples);
}

DataRawType HardwareOscilloscopeKXC::getDataRawType(uint16_t channel) {
  if (channel < 2 && channel < channels.size() && channels[channel].coupling == kUnipolarCoupling)
    return DataRawType::Float32;
  return rawType;
}

uint32_t HardwareOscilloscopeKXC::readData(void* const* buffers, uint16_t channelCount,
                                           uint32_t start, uint32_t length) {
  if (measureMode != measureModeBlock)
    return AbstractHardwareOscilloscopeFX2::readData(buffers, channelCount, start, length);
  // The mutex is held for the whole transfer, so no other thread can remove the record being read.
  // Queries wait that long.
  std::lock_guard lock(recordMutex);
  return readSegment(buffers, channelCount, start, length);
}

uint32_t HardwareOscilloscopeKXC::readSegment(void* const* buffers, uint16_t channelCount,
                                              uint32_t start, uint32_t length) {
  KxcSegmentStore& store = segmentStore;
  if (channelCount == 0 || store.records.empty())
    return 0;
  const uint32_t sampleSize = getDataRawTypeSize(rawType);
  const uint64_t period = store.positionPeriod;
  // With a period of 1000 a segment takes 2000 bytes for a single pair and 1000 otherwise. Half of
  // that is its number of positions, 1000 or 500, and also the upper limit for length.
  const uint64_t segmentBytes = singlePair ? 2 * period : period;
  const uint64_t half = segmentBytes / 2;
  if ((sampleSize != 1 && sampleSize != 2) || half == 0)
    return 0;
  length = static_cast<uint32_t>(std::min<uint64_t>(length, half));
  const uint64_t queued = store.records.size();
  const KxcSegmentRecord& oldest = store.records.front();
  const uint64_t j = segmentStartIndexKXC(period, start, half, oldest.position, preSampleCount);
  unsigned lanesRead = 0;
  for (size_t ch = 0; ch < channels.size() && ch < store.rings.size(); ++ch) {
    KxcSegmentStore::Ring& ring = store.rings[ch];
    const bool wanted =
      ch < channelCount && buffers != nullptr && buffers[ch] != nullptr && channels[ch].enabled;
    // The lane a channel's samples come through: its place among the
    // enabled channels, whichever of them the caller asks for.
    const auto lane = static_cast<uint8_t>(singlePair ? 0 : 1 + lanesRead);
    // Enabled channels are counted even without a buffer. With channels 0 and 1 enabled and only
    // channel 1 requested, it still gets lane 2.
    if (channels[ch].enabled)
      ++lanesRead;
    // The first request for a channel loads all queued segments at once; later calls are served
    // from the ring.
    if (wanted && ring.bytes.empty()) {
      const uint64_t size = ringBytesKXC(queued, segmentBytes);
      // pendingCount - queued is the number of segments already consumed. With a period of 1000,
      // 10 pending and 7 queued, the address is 1000 * 3 / 4 = 750.
      const uint64_t address = period * (store.pendingCount >= queued ? store.pendingCount - queued : 0) / 4;
      if (size > std::numeric_limits<uint32_t>::max())
        return 0;
      ring.bytes.assign(size, 0);
      ring.readOffset = 0;
      if (!controller->readData(lane, static_cast<uint32_t>(address),
                                static_cast<uint32_t>(size / 2), 2, ring.bytes.data())) {
        // An emptied ring makes the next call repeat the transfer instead of delivering the zeros
        // it was filled with. The record also stays queued.
        ring.bytes = {};
        return 0;
      }
    }
    if (ring.bytes.empty())
      continue;
    if (wanted)
      copySegmentSamplesKXC(ring.bytes.data() + ring.readOffset, half, j, length, sampleSize,
                            buffers[ch]);
    // A loaded ring moves on even if its channel was not requested this time; otherwise its data
    // would fall behind the records.
    ring.readOffset += static_cast<uint32_t>(segmentBytes);
    if (ring.readOffset >= ring.bytes.size()) {
      ring.bytes = {};
      ring.readOffset = 0;
    }
  }
  // The record goes last because oldest refers to it; nothing after this line may use that
  // reference.
  store.records.pop_front();
  return length;
}

}  // namespace Zorvan
