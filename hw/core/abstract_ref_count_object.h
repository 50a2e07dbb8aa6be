#pragma once

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>

namespace Zorvan {

// Base of everything a handle can name. Owned through shared pointers; the
// removed signal tells the handle list, the device list and the caller that
// the instrument behind the object has gone.
class AbstractRefCountObject : public std::enable_shared_from_this<AbstractRefCountObject> {
public:
  AbstractRefCountObject() = default;
  // Emits destroyed before the signals and the self-reference go.
  virtual ~AbstractRefCountObject();

  AbstractRefCountObject(const AbstractRefCountObject&) = delete;
  AbstractRefCountObject& operator=(const AbstractRefCountObject&) = delete;

  bool isRemoved() const { return m_removed.load(); }
  // Removal happens once: the first call sets the flag and emits removed on
  // the calling thread, later calls do nothing.
  void setRemoved();

  boost::signals2::signal<void()> destroyed;
  boost::signals2::signal<void()> removed;

private:
  std::atomic<bool> m_removed{false};
};

}  // namespace Zorvan
