/*
 * Binds the list to an event loop it does not own.
 */
#include "core/device_list.h"

namespace Zorvan {

DeviceList::DeviceList(EventLoop& eventLoop) : m_eventLoop(eventLoop) {}

DeviceList::~DeviceList() = default;

}  // namespace Zorvan
