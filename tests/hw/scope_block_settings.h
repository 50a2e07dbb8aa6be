#pragma once

#include <zorvan/hw.h>

#include <cstdint>

namespace Zorvan::Test {

// Block settings the models share: channel 0 only at 1 MS/s, no channel
// trigger, and a trigger time-out that ends the wait at once.
inline void configureBlockMeasurement(uint32_t scope, uint64_t length) {
  constexpr uint32_t kBlockModeBit = 2;  // the C interface's measure-mode bit
  zorvan_hw_oscilloscope_set_measure_mode(scope, kBlockModeBit);
  zorvan_hw_oscilloscope_set_sample_rate(scope, 1e6);
  zorvan_hw_oscilloscope_set_record_length(scope, length);
  zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.25);
  zorvan_hw_oscilloscope_trigger_set_timeout(scope, 0.001);
  const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
  for (uint16_t ch = 0; ch < channels; ++ch) {
    zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, ch == 0);
    zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, ch, false);
  }
}

}  // namespace Zorvan::Test
