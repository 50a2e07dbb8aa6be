#pragma once

// One register write of the KXF's command stream, appended to a block: the
// entry mark, the register, the data length, whether the data are longer
// than one byte, then the data.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Zorvan {

inline void addKxfCommandEntry(std::vector<uint8_t>& block, uint8_t reg,
                               std::initializer_list<uint8_t> data) {
  constexpr uint8_t kKxfCommandEntry = 0x77;
  block.push_back(kKxfCommandEntry);
  block.push_back(reg);
  block.push_back(static_cast<uint8_t>(data.size()));
  block.push_back(data.size() > 1 ? 1 : 0);
  block.insert(block.end(), data.begin(), data.end());
}

}  // namespace Zorvan
