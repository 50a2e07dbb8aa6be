#pragma once

#include <cstddef>
#include <vector>

namespace Zorvan {

// The part of a per-channel list that belongs to one member: count entries
// from first on. Entries the list does not hold come out as default values
// (a missing enabled flag is false), so a short list never reads beyond its
// end.
template <typename T>
std::vector<T> sliceOf(const std::vector<T>& list, size_t first, size_t count) {
  std::vector<T> slice(count);
  for (size_t i = 0; i < count && first + i < list.size(); ++i)
    slice[i] = list[first + i];
  return slice;
}

}  // namespace Zorvan
