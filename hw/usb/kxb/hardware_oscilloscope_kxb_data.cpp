#include "usb/kxb/hardware_oscilloscope_kxb.h"

#include "usb/kxb/resistance_kxb.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>

namespace Zorvan {

namespace {

constexpr uint16_t kRegisterTriggerStatusKXB = 2;
constexpr uint16_t kRegisterTriggerAddressKXB = 3;
constexpr uint8_t kStatusExternalKXB = 0x10;
constexpr uint8_t kStatusForcedKXB = 0x20;
constexpr uint8_t kStatusTimeoutKXB = 0x40;
// The memory answers whole 512-byte packets; the read asks for at least one
// more than the samples need.
constexpr uint64_t kReadPacketKXB = 512;

}  // namespace

void HardwareOscilloscopeKXB::eventTriggered() {
  try {
    const uint8_t status = controller->readRegisterU8(kRegisterTriggerStatusKXB);
    for (int c = 0; c < kChannelCountKXB; ++c)
      m_flags.channel[c] = (status >> c & 1) != 0;
    m_flags.external = (status & kStatusExternalKXB) != 0;
    m_flags.timeout = (status & kStatusTimeoutKXB) != 0;
    m_flags.forced = (status & kStatusForcedKXB) != 0;
  } catch (const std::exception&) {
    // The flags of the last status read stay; the event still counts.
  }
  AbstractHardwareOscilloscopeFX2::eventTriggered();
}

void HardwareOscilloscopeKXB::eventDataReady() {
  bool found = true;
  {
    std::lock_guard lock(driverMutex);
    updateRawValueLimitsKXB();
    if (measureMode == measureModeBlock) {
      std::optional<uint32_t> address =
        readTriggerAddress(kRegisterTriggerAddressKXB, TriggerAddressWidth::Bits32);
      found = address.has_value();
      if (found) {
        if (combineMode == 1 && m_flags.external)
          *address += static_cast<uint32_t>(m_combinedSampleShift);
        AbstractHardwareOscilloscopeFX2::setTriggerAddress(*address);
      }
    }
    if (!found && m_linkTest.active)
      abandonLinkTest();
    if (m_linkTest.active && continueLinkTest())
      return;
    // The FX2 base's own step, taken here under the driver mutex: a start
    // on the caller's thread may be changing the measure mode meanwhile.
    if (measureMode == measureModeStream)
      validPreSamples = 0;
  }
  if (!found) {
    eventBlockNotFound();
    return;
  }
  // Reported without the mutex: a listener may start the next measurement.
  AbstractHardwareOscilloscope::eventDataReady();
}

uint32_t HardwareOscilloscopeKXB::readData(void* const* buffers, uint16_t channelCount,
                                           uint32_t start, uint32_t count) {
  if (measureMode != measureModeBlock)
    return AbstractHardwareOscilloscopeFX2::readData(buffers, channelCount, start, count);
  // The window asked for is read whole: the device object has already left
  // out the pre-samples the memory never held, so the start lies at or after
  // the first valid one and nothing of the window may be dropped again.
  if (count == 0 || channelCount == 0 || recordLength - preSampleCount + validPreSamples == 0)
    return count;
  const uint64_t bytes = (uint64_t{count} * 2 + kReadPacketKXB) / kReadPacketKXB * kReadPacketKXB;
  if (bytes > std::numeric_limits<uint32_t>::max())
    return 0;
  std::vector<uint8_t> samples(bytes);
  const auto address = static_cast<uint32_t>(start - preSampleCount + readStart);
  const size_t readable = std::min<size_t>(channelCount, channels.size());
  for (size_t c = 0; c < readable; ++c) {
    if (buffers[c] == nullptr)
      continue;
    if (!controller->readDataAcknowledged(static_cast<uint8_t>(c), address,
                                          static_cast<uint32_t>(bytes), 1, samples.data()))
      return 0;
    std::memcpy(buffers[c], samples.data(), size_t{count} * 2);
  }
  return count;
}

uint32_t HardwareOscilloscopeKXB::postProcessData(void* const* buffers, uint16_t channelCount,
                                                  uint32_t count) {
  const uint32_t processed =
    AbstractHardwareOscilloscopeFX2::postProcessData(buffers, channelCount, count);
  if (processed == 0)
    return processed;
  const size_t converted = std::min<size_t>(channelCount, kChannelCountKXB);
  const auto limits = m_rawLimits.load();
  for (size_t c = 0; c < converted; ++c) {
    if (buffers[c] == nullptr || channels[c].coupling != kUnipolarCoupling)
      continue;
    const uint64_t range = std::min<uint64_t>(rangeIndex[c], kRangeCountKXB - 1);
    const ChannelCapabilities& channel = capabilities.channels[c];
    const auto& ohms = channel.ranges[kUnipolarCoupling];
    const auto& volts = channel.ranges[0];
    const uint64_t voltRange = rangeOfResistanceRangeKXB(range);
    if (range >= ohms.size() || voltRange >= volts.size())
      continue;
    convertResistanceKXB(buffers[c], processed, m_calibration.resistance[c],
                         {ohms[range], volts[voltRange], limits[c].zero,
                          limits[c].maximum});
  }
  return processed;
}

}  // namespace Zorvan
