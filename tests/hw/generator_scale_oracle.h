#pragma once

// numpy's float32 arithmetic as the truth for the 16-bit codes a generator
// makes of float samples: s = float32(32767 / m), codes (x * s + z) as int32
// & 0xFFFF; a scale single precision cannot hold is taken in double.

#include "support/python.h"

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace Zorvan::Test {

inline std::vector<std::vector<uint16_t>> numpyGeneratorCodes(
    const std::vector<std::vector<float>>& waveforms) {
  static const char* const script = R"(
import sys
import numpy as np
for line in sys.stdin:
    x = np.array([float.fromhex(v) for v in line.split()], dtype=np.float32)
    m = max(abs(x.min()), abs(x.max()))
    if m == 0:
        codes = np.full(len(x), 32768)
    else:
        with np.errstate(over='ignore'):
            s = np.float32(32767 / float(m))
        if np.isinf(s):
            codes = (x.astype(np.float64) * (32767 / float(m)) + 32768).astype(np.int32) & 0xFFFF
        else:
            z = np.float32(32768)
            codes = (x * s + z).astype(np.int32) & 0xFFFF
    print(' '.join(str(c) for c in codes))
)";
  std::string input;
  char buffer[48];
  for (const std::vector<float>& samples : waveforms) {
    for (const float sample : samples) {
      std::snprintf(buffer, sizeof buffer, "%a ", static_cast<double>(sample));
      input += buffer;
    }
    input += '\n';
  }
  std::istringstream output(runPython(script, input));
  std::vector<std::vector<uint16_t>> codes;
  std::string line;
  while (std::getline(output, line)) {
    std::istringstream values(line);
    std::vector<uint16_t>& waveform = codes.emplace_back();
    unsigned value = 0;
    while (values >> value)
      waveform.push_back(static_cast<uint16_t>(value));
  }
  return codes;
}

}  // namespace Zorvan::Test
