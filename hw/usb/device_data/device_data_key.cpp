/*
 * Builds a new RSA object from the build's macros on each call.
 */
#include "usb/device_data/device_data_key.h"

namespace Zorvan {

RSA deviceDataKey() { return RSA(ZORVAN_DEVICE_DATA_RSA_MODULUS, ZORVAN_DEVICE_DATA_RSA_EXPONENT); }

}  // namespace Zorvan
