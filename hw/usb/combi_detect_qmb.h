#pragma once

#include "devices/abstract_combi_detect.h"

namespace Zorvan {

// The combining-bus detector of the USB scope families that reach the bus
// through an I2C chip behind their controller; each family derives its own.
class CombiDetectQMB : public AbstractCombiDetect {};

}  // namespace Zorvan
