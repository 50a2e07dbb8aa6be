#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace Zorvan {

// The four-character code of an IFF identifier, first character in the
// lowest byte.
constexpr uint32_t makeIffId(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// One chunk of a device-data tree in instrument memory: a data chunk (list
// type 0) with an identifier and bytes, or a "RIFF" container whose
// identifier is its form type and whose children are chunks again. Stored
// little-endian as identifier, 32-bit size, data and a pad byte after odd
// sizes; a container's data is its form type followed by its children.
//
// Every walk over a tree (parsing, sizing, writing, destroying) keeps its
// own work list, so hostile nesting depth cannot exhaust the stack.
class IffChunk {
public:
  // A required chunk or list that a tree lacks.
  class EChunkMissing : public std::exception {
  public:
    EChunkMissing(uint32_t identifier, uint32_t listType)
        : m_identifier(identifier), m_listType(listType) {}
    const char* what() const noexcept override { return "EChunkMissing"; }
    uint32_t getId() const { return m_identifier; }
    // 0 when a data chunk was missing.
    uint32_t getListType() const { return m_listType; }

  private:
    uint32_t m_identifier;
    uint32_t m_listType;
  };

  static constexpr uint32_t kRiff = makeIffId("RIFF");

  // A data chunk holding size bytes, copied from data or zero without data.
  IffChunk(uint32_t identifier, const uint8_t* data, uint32_t size);
  // A container.
  IffChunk(uint32_t listType, uint32_t formType);
  virtual ~IffChunk();

  IffChunk(const IffChunk&) = delete;
  IffChunk& operator=(const IffChunk&) = delete;

  // A new tree from stored bytes; throws std::runtime_error "Invalid size."
  // at the first inconsistency. A child never reaches past its container.
  static std::unique_ptr<IffChunk> parse(const uint8_t* bytes, uint32_t length);

  uint32_t getId() const { return m_identifier; }
  uint32_t getListType() const { return m_listType; }
  uint32_t getDataSize() const { return static_cast<uint32_t>(m_data.size()); }
  // Null when there are no data bytes.
  const uint8_t* getData() const { return m_data.empty() ? nullptr : m_data.data(); }

  uint32_t getChildCount() const { return static_cast<uint32_t>(m_children.size()); }
  IffChunk* getChild(uint32_t index) const;
  // The following sibling within the same container.
  IffChunk* getNext() const { return m_next; }

  // The first data child with that identifier; null for identifier 0.
  IffChunk* findChunk(uint32_t identifier) const;
  // The first child with both codes; null when either is 0.
  IffChunk* findList(uint32_t listType, uint32_t formType) const;
  // As the find functions, but throw EChunkMissing instead of giving null.
  IffChunk* getChunk(uint32_t identifier) const;
  IffChunk* getList(uint32_t listType, uint32_t formType) const;
  // The first following sibling that the matching find function would take.
  IffChunk* findNextChunk(uint32_t identifier) const;
  IffChunk* findNextList(uint32_t listType, uint32_t formType) const;

  // Appended children are linked after the previous last child.
  IffChunk* addChunk(uint32_t identifier);
  IffChunk* addList(uint32_t listType, uint32_t formType);
  IffChunk* getOrAddChunk(uint32_t identifier);
  // Always appends when either code is 0.
  IffChunk* getOrAddList(uint32_t listType, uint32_t formType);
  // Exactly size bytes, copied from data or zero without data.
  void setData(const uint8_t* data, uint32_t size);
  IffChunk* setChunkData(uint32_t identifier, const uint8_t* data, uint32_t size);
  // A size of 0 removes the data child with that identifier.
  void setChunk(uint32_t identifier, const uint8_t* data, uint32_t size);
  void setChunkByte(uint32_t identifier, uint8_t value);
  // Takes a child out and hands it over; empty when it is not a child.
  std::unique_ptr<IffChunk> removeChunk(IffChunk* child);
  // Takes the first data child with that identifier out and destroys it.
  bool removeChunk(uint32_t identifier);

  // Bytes that serialize writes.
  uint64_t serializedSize() const;
  // Writes the tree in the stored format and returns the bytes written;
  // throws std::runtime_error "Buffer to small." when the capacity runs out,
  // leaving a partial tree in the buffer.
  uint32_t serialize(uint8_t* buffer, uint32_t capacity) const;

private:
  bool isContainer() const { return m_listType != 0; }
  IffChunk* append(std::unique_ptr<IffChunk> child);

  uint32_t m_identifier;
  uint32_t m_listType;
  std::vector<uint8_t> m_data;
  IffChunk* m_next = nullptr;
  std::vector<std::unique_ptr<IffChunk>> m_children;
};

}  // namespace Zorvan
