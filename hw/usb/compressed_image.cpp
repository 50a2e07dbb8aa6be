#include "usb/compressed_image.h"

#include <zlib.h>

#include <stdexcept>

namespace Zorvan {

std::vector<uint8_t> inflateImage(const CompressedImage& image) {
  // One byte of spare room tells a stream that yields too much from one
  // that fits exactly.
  std::vector<uint8_t> bytes(uint64_t{image.inflatedSize} + 1);
  uLongf written = bytes.size();
  const int result = uncompress(bytes.data(), &written, image.data, image.compressedSize);
  if (result != Z_OK || written != image.inflatedSize)
    throw std::runtime_error("Damaged embedded image");
  bytes.resize(written);
  return bytes;
}

}  // namespace Zorvan
