#pragma once

#include "support/python.h"

#include <sstream>
#include <string>
#include <vector>

namespace Zorvan::Test {

// Each channel's lag behind the first, in samples: where numpy finds the
// peak of their cross-correlation (means removed). Samples of any numeric
// type.
template <typename Sample>
std::vector<int> channelLags(const std::vector<std::vector<Sample>>& channels) {
  static constexpr const char* oracle = R"(
import sys
import numpy as np
channels = [np.array([float(v) for v in line.split()]) for line in sys.stdin if line.strip()]
reference = channels[0] - channels[0].mean()
for channel in channels:
    c = np.correlate(channel - channel.mean(), reference, "full")
    print(int(np.argmax(c)) - (len(reference) - 1))
)";
  std::ostringstream input;
  input.precision(9);
  for (const std::vector<Sample>& channel : channels) {
    for (const Sample value : channel)
      input << +value << ' ';
    input << '\n';
  }
  std::istringstream out(runPython(oracle, input.str()));
  std::vector<int> lags;
  for (int lag; out >> lag;)
    lags.push_back(lag);
  return lags;
}

}  // namespace Zorvan::Test
