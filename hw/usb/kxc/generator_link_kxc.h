#pragma once

#include "core/eeprom_iff.h"
#include "devices/abstract_hardware_generator.h"
#include "usb/fx2.h"

#include <memory>

namespace Zorvan {

// What the KXC scope needs of the generator that shares its clock chip: a
// scope start that reprograms the chip takes the generator's converter
// clock away, and the generator sets it again. The scope holds its driver
// lock while calling it; the generator takes its own inside (always scope,
// then generator).
class KxcClockRestorer {
public:
  virtual ~KxcClockRestorer() = default;
  virtual void restoreClock() = 0;
};

// The family's generator on an opened controller, sharing the scope's
// device data. Throws AbstractHardware::ENoCalibration for device data
// without a usable generator list, and the controller's errors.
std::shared_ptr<AbstractHardwareGenerator> makeHardwareGeneratorKXC(
    const std::shared_ptr<FX2>& controller, const std::shared_ptr<EepromIFF>& deviceData);

}  // namespace Zorvan
