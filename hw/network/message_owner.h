#pragma once

#include <zorvan/nw.h>

#include <memory>

namespace Zorvan::Network {

// The single owner of one message handle that request code built or
// received; may hold none (a response that never came).
class MessageOwner {
public:
  MessageOwner() = default;
  explicit MessageOwner(zorvan_nw_message* handle) : m_cell(std::make_unique<Cell>(handle)) {}

  zorvan_nw_message* get() const { return m_cell ? m_cell->handle : nullptr; }
  // Where the network library stores a handle it hands over.
  zorvan_nw_message** slot() {
    if (!m_cell)
      m_cell = std::make_unique<Cell>(nullptr);
    return &m_cell->handle;
  }
  explicit operator bool() const { return get() != nullptr; }
  void reset() { m_cell.reset(); }

private:
  struct Cell {
    explicit Cell(zorvan_nw_message* handle) : handle(handle) {}
    ~Cell() {
      if (handle != nullptr)
        zorvan_nw_message_delete(handle);
    }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    zorvan_nw_message* handle;
  };

  std::unique_ptr<Cell> m_cell;
};

}  // namespace Zorvan::Network
