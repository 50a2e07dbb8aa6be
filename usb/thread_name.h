#pragma once

#include <string_view>

namespace Zorvan::Usb {

// Names the calling thread; Linux keeps at most 15 bytes, so longer names are
// cut. An empty name leaves the thread's name alone.
void setThreadName(std::string_view name);

}  // namespace Zorvan::Usb
