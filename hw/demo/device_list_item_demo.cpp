/*
 * Hands the two demo drivers to the list item's hardware slots first and only then calls
 * initFromHardware, which therefore runs with both in place.
 */
#include "demo/device_list_item_demo.h"

#include "demo/hardware_generator_demo.h"
#include "demo/hardware_oscilloscope_demo.h"

#include <utility>

namespace Zorvan {

DeviceListItemDemo::DeviceListItemDemo(std::shared_ptr<HardwareOscilloscopeDemo> oscilloscope,
                                       std::shared_ptr<HardwareGeneratorDemo> generator)
    : AbstractDeviceListItem(true) {
  m_hardware.oscilloscope = std::move(oscilloscope);
  m_hardware.generator = std::move(generator);
  initFromHardware();
}

}  // namespace Zorvan
