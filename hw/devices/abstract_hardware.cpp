#include "devices/abstract_hardware.h"

#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_oscilloscope.h"

namespace Zorvan {

AbstractHardware::~AbstractHardware() = default;

AbstractHardwareOscilloscope::~AbstractHardwareOscilloscope() = default;

AbstractHardwareGenerator::~AbstractHardwareGenerator() = default;

}  // namespace Zorvan
