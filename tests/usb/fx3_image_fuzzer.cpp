// Checks arbitrary words as an FX3 boot image; an accepted image must have
// its sections inside the buffer and a checksum that matches them.
#include "fx_loaders.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Zorvan::Usb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t count = size / 4;
  if (count == 0)
    return 0;
  // Exactly count words, so a read past them is caught.
  auto words = std::make_unique<uint32_t[]>(count);
  std::memcpy(words.get(), data, count * 4);
  const auto image = checkFx3Image(words.get(), count);
  if (!image)
    return 0;
  uint32_t sum = 0;
  for (const Fx3Section& section : image->sections) {
    if (section.words < words.get() + 1 || section.words + section.count > words.get() + count)
      __builtin_trap();
    for (uint32_t i = 0; i < section.count; ++i)
      sum += section.words[i];
  }
  if (sum != image->checksum)
    __builtin_trap();
  return 0;
}
