#pragma once

#include "list/abstract_device_list_item.h"

#include <memory>

namespace Zorvan {

class HardwareGeneratorDemo;
class HardwareOscilloscopeDemo;

// The list item of a demo instrument: removable, always an oscilloscope,
// a generator too for the models that have one.
class DeviceListItemDemo final : public AbstractDeviceListItem {
public:
  DeviceListItemDemo(std::shared_ptr<HardwareOscilloscopeDemo> oscilloscope,
                     std::shared_ptr<HardwareGeneratorDemo> generator);
};

}  // namespace Zorvan
