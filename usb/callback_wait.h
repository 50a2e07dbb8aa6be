#pragma once

#include <thread>

namespace Zorvan::Usb {

// One thread waiting for another to leave a caller's callback: joining a
// delivery thread, or waiting until a callback call has returned. Callbacks
// may call any function of the library, so two of them can come to wait for
// each other (a device-list callback closing a device whose callback
// deregisters that list callback, or finalises the library). Every such
// wait goes through this class, which knows who waits for whom and refuses
// the wait that would close a cycle; the refused caller goes on without
// waiting, after making sure the callback is not called again, and the call
// in progress finishes by itself.
class CallbackWait {
public:
  // Enters the wait for the target unless the target is the calling thread
  // or waits, directly or through others, for it.
  explicit CallbackWait(std::thread::id target);
  ~CallbackWait();

  CallbackWait(const CallbackWait&) = delete;
  CallbackWait& operator=(const CallbackWait&) = delete;

  // False: blocking on the target would never end.
  bool entered() const { return m_entered; }

private:
  bool m_entered = false;
};

}  // namespace Zorvan::Usb
