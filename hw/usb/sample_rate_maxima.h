#pragma once

#include "devices/abstract_hardware_verify.h"
#include "devices/oscilloscope_capabilities.h"

namespace Zorvan {

// A maximum sample rate, the model's own or one its device data lower it
// to, may fall between the rates the model's clock gives: the verification
// then answers a request of it with a faster rate, which the scope cannot
// hold, and a scope could be set neither to its maximum nor into the mode.
// Each such maximum becomes the fastest rate the verification answers at
// or below it; where there is none, the slowest rate the model runs at.
// Maxima among the clock's rates stay as they are. verify is the scope's
// own verification, over these capabilities.
void fitSampleRateMaxima(OscilloscopeCapabilities& capabilities, AbstractHardwareVerify& verify);

}  // namespace Zorvan
