#pragma once

#include "core/event_fd.h"

namespace Zorvan {

class EventLoop;

// The library's list of instruments that can be opened.
class DeviceList {
public:
  explicit DeviceList(EventLoop& eventLoop);
  ~DeviceList();

  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

private:
  EventLoop& m_eventLoop;
  // Signalled when the additions someone waits for have all arrived.
  EventFd m_pendingEvent;
};

}  // namespace Zorvan
