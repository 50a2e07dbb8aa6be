// Range steps after a block read: each channel that asked for auto ranging
// moves one range up when its samples came near the edges of the range, or
// one range down when they would fit the next smaller range well. The new
// range is only stored; it takes effect at the next start.

#include "devices/auto_range_step.h"
#include "devices/oscilloscope.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Zorvan {

namespace {

constexpr double kUp = 0.95;
// The double nearest 0.050000000000000044, a hair above the one nearest
// 0.05: the bottom edge mirrors 1 - 0.95 as the instruments compute it.
constexpr double kUpLow = 0.050000000000000044;

}  // namespace

void Oscilloscope::autoRange(void* const* buffers, uint16_t channelCount, uint64_t count,
                             const std::vector<DataRawType>& types) {
  if (count == 0)
    return;
  // Two reads of booked segments step one channel's range one after the
  // other; the steps are published through the settings' shared values.
  std::lock_guard lock(m_autoRangeMutex);
  for (uint16_t i = 0; i < channelCount && i < channels.size(); ++i) {
    OscilloscopeChannel& channel = *channels[i];
    const DataRawType type = types[i];
    const std::vector<double>& ranges = channel.getRanges();
    if (!settings.channels[i].enabled || !channel.autoRanging || !channel.autoRangingAtStart ||
        buffers[i] == nullptr || ranges.empty())
      continue;
    const uint64_t hi = ranges.size() - 1;
    const double need = channel.getRequiredRangeForTrigger();
    const auto fits = std::find_if(ranges.begin(), ranges.end(),
                                   [need](double range) { return range >= need; });
    const uint64_t lo =
        fits == ranges.end() ? hi : static_cast<uint64_t>(fits - ranges.begin());
    const uint64_t current = settings.channels[i].rangeIndex;
    const bool bipolar = std::fabs(channel.getDataValueMin()) >= 1e-12;

    AutoRangeFractions fractions;
    if (current < hi) {
      fractions.up = kUp;
      if (bipolar)
        fractions.upLow = kUpLow;
    }
    if (current > lo && current < ranges.size()) {
      const double ratio = ranges[current - 1] / ranges[current];
      if (bipolar) {
        fractions.down = 0.4 * ratio + 0.5;
        fractions.downLow = 1 - fractions.down;
      } else {
        fractions.down = 0.9 * ratio;
      }
    }
    const int step = autoRangeStep(type, buffers[i], count, fractions, channel.getDataRawValueMin(),
                                   channel.getDataRawValueMax(), channel.getDataValueMin(),
                                   channel.getDataValueMax());
    if (step == 0)
      continue;
    const uint64_t next = step > 0 ? current + 1 : current - 1;
    if (lo <= next && next <= hi)
      channel.setRangeIndex(next);
  }
}

}  // namespace Zorvan
