#pragma once

#include <cstdint>
#include <vector>

namespace Zorvan {

// An embedded controller firmware or FPGA configuration: a zlib stream and
// the size it inflates to.
struct CompressedImage {
  uint32_t compressedSize = 0;
  const uint8_t* data = nullptr;
  uint32_t inflatedSize = 0;
};

// An image with its name, for checks that go over every image.
struct NamedImage {
  const char* name;
  const CompressedImage* image;
};

// The inflated bytes. A stream that is damaged or does not yield exactly
// the inflated size throws std::runtime_error: a partly inflated image must
// never reach an instrument.
std::vector<uint8_t> inflateImage(const CompressedImage& image);

}  // namespace Zorvan
