// Parses arbitrary bytes as a device-data tree; whatever parses must write
// back to the bytes it came from.
#include "core/iff_chunk.h"

#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Zorvan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<IffChunk> root;
  try {
    root = IffChunk::parse(data, static_cast<uint32_t>(size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  // Only the root's own pad byte may be missing from the input.
  const uint64_t written = root->serializedSize();
  if (written > uint64_t{size} + 1)
    __builtin_trap();
  std::vector<uint8_t> buffer(written);
  if (root->serialize(buffer.data(), static_cast<uint32_t>(buffer.size())) != written)
    __builtin_trap();
  // Pad bytes are written as 0 whatever the input held there; compare the
  // trees instead of the bytes.
  const auto again = IffChunk::parse(buffer.data(), static_cast<uint32_t>(buffer.size()));
  std::vector<const IffChunk*> left{root.get()}, right{again.get()};
  while (!left.empty()) {
    const IffChunk* a = left.back();
    const IffChunk* b = right.back();
    left.pop_back();
    right.pop_back();
    if (a->getId() != b->getId() || a->getListType() != b->getListType() ||
        a->getDataSize() != b->getDataSize() || a->getChildCount() != b->getChildCount() ||
        (a->getDataSize() != 0 && std::memcmp(a->getData(), b->getData(), a->getDataSize()) != 0))
      __builtin_trap();
    for (uint32_t i = 0; i < a->getChildCount(); ++i) {
      left.push_back(a->getChild(i));
      right.push_back(b->getChild(i));
    }
  }
  root->findChunk(makeIffId("SER "));
  root->findList(IffChunk::kRiff, makeIffId("ECHN"));
  return 0;
}
