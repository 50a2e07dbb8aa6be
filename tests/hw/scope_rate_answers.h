#pragma once

#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan::Test {

// Every rate a scope answers with is a rate, whatever its device data hold:
// the maxima of each measure mode it offers and the verification's answers
// to a request above them and to a modest one are finite and above 0.
inline void expectEveryRateAnswerIsARate(const AbstractHardwareOscilloscope& scope) {
  const OscilloscopeCapabilities& caps = scope.getCapabilities();
  const auto verify =
    std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(scope.getVerify());
  ASSERT_TRUE(verify);
  const std::vector<bool> enabled(caps.channels.size(), true);
  for (uint32_t mode = 0; mode < 2; ++mode) {
    if (((caps.measureModes >> mode) & 1) == 0)
      continue;
    const std::vector<double>& maxima = caps.sampleRateMax[mode];
    ASSERT_EQ(maxima.size(), caps.resolutions.size()) << "mode " << mode;
    for (size_t i = 0; i < maxima.size(); ++i) {
      const uint8_t resolution = caps.resolutions[i];
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << int{resolution} << " bits");
      EXPECT_TRUE(std::isfinite(maxima[i]) && maxima[i] > 0) << "maximum " << maxima[i];
      for (const double asked : {1e15, 1e3}) {
        const double answer = verify->verifySampleRate(mode, resolution, enabled, asked);
        EXPECT_TRUE(std::isfinite(answer) && answer > 0) << asked << " answered " << answer;
      }
    }
  }
}

}  // namespace Zorvan::Test
