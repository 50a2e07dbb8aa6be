/*
 * Grows, moves and frees a byte buffer held in one malloc-family block, where the capacity follows
 * the block and the size the part in use.
 */
#include "wire_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace Zorvan::Nw {

WireBuffer::~WireBuffer() { std::free(m_data); }

WireBuffer::WireBuffer(WireBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)) {}

WireBuffer& WireBuffer::operator=(WireBuffer&& other) noexcept {
  if (this != &other) {
    std::free(m_data);
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
  }
  return *this;
}

void WireBuffer::resize(size_t n) {
  // From a capacity of 100, asking for 120 gives 200 and asking for 300 gives 300.
  if (n > m_capacity)
    reserve(std::max(n, 2 * m_capacity));
  m_size = n;
}

void WireBuffer::reserve(size_t n) {
  if (n <= m_capacity)
    return;
  // A failed realloc leaves the old block alone, so the members change only after the null check.
  void* grown = std::realloc(m_data, n);
  if (grown == nullptr)
    throw std::bad_alloc();
  m_data = static_cast<uint8_t*>(grown);
  m_capacity = n;
}

}  // namespace Zorvan::Nw
