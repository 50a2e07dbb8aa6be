#pragma once

#include <cstddef>
#include <cstdint>

namespace Zorvan::Nw {

// The bytes of one message as they go on the wire. Unlike a std::vector it
// never touches bytes it adds (every path that grows it writes or clears
// them itself) and it grows with realloc, so that taking a megabyte that
// arrived in pieces costs at most one memcpy, or none where the system
// remaps the pages instead.
class WireBuffer {
public:
  WireBuffer() = default;
  ~WireBuffer();
  WireBuffer(WireBuffer&& other) noexcept;
  WireBuffer& operator=(WireBuffer&& other) noexcept;
  WireBuffer(const WireBuffer&) = delete;
  WireBuffer& operator=(const WireBuffer&) = delete;

  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  size_t capacity() const { return m_capacity; }
  uint8_t& operator[](size_t index) { return m_data[index]; }
  uint8_t operator[](size_t index) const { return m_data[index]; }

  // Sets the size to n, leaving new bytes as they are. Growing past the
  // capacity at least doubles it, so appending piece by piece stays linear.
  // Throws std::bad_alloc.
  void resize(size_t n);
  // Room for exactly n bytes when there is less: a reader that knows the
  // final size asks for it once. Throws std::bad_alloc.
  void reserve(size_t n);

private:
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

}  // namespace Zorvan::Nw
