/*
 * Hands the build setting ZORVAN_FACTORY_SERIAL to callers through a function.
 */
#include "usb/factory_serial.h"

namespace Zorvan {

uint32_t factorySerialNumber() { return ZORVAN_FACTORY_SERIAL; }

}  // namespace Zorvan
