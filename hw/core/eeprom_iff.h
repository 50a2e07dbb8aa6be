#pragma once

#include "core/iff_chunk.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// The parsed device data of one instrument: owns the root of its chunk tree.
class EepromIFF {
public:
  EepromIFF() = default;
  // Throws std::runtime_error "Invalid size." when the bytes do not parse.
  EepromIFF(const uint8_t* bytes, uint32_t length);

  // Null without a tree.
  IffChunk* getRoot() { return m_root.get(); }
  const IffChunk* getRoot() const { return m_root.get(); }

  // The old tree is destroyed; a failed load keeps it.
  void setRoot(std::unique_ptr<IffChunk> root) { m_root = std::move(root); }
  void load(const uint8_t* bytes, uint32_t length);

  // 0 without a tree.
  uint64_t getSerializedSize() const { return m_root ? m_root->serializedSize() : 0; }

private:
  std::unique_ptr<IffChunk> m_root;
};

}  // namespace Zorvan
