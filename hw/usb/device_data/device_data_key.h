#pragma once

#include "usb/device_data/rsa.h"

namespace Zorvan {

// The key that proves device data to be the maker's own, as set when the
// library was built.
RSA deviceDataKey();

}  // namespace Zorvan
