#pragma once

#include "devices/device_type.h"
#include "list/abstract_device_list_item.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Zorvan {

class AbstractDevice;

// Builds the device object over the hardware that an item handed out: an
// Oscilloscope over hardware.oscilloscope (ignoring its events when asked),
// or a Generator over hardware.generator. Throws when it cannot.
using DeviceBuilder = std::function<std::shared_ptr<AbstractDevice>(
    const AbstractDeviceListItem::Hardware& hardware, DeviceType type, bool ignoreHardwareEvents)>;

std::shared_ptr<AbstractDevice> build_device(const AbstractDeviceListItem::Hardware& hardware,
                                             DeviceType type, bool ignoreHardwareEvents);

// The oscilloscope that a scope measuring only in stream mode is driven
// through, so that every Oscilloscope offers block measurements.
std::shared_ptr<AbstractHardwareOscilloscope> wrap_stream_only_scope(
    std::shared_ptr<AbstractHardwareOscilloscope> hardware);

// Opens the item as the type and hands out the new device object's handle;
// on failure sets the calling thread's status and gives 0. force opens an
// oscilloscope that is open already once more, as a second view that
// ignores the hardware's events. The item counts the open until the device
// object is destroyed; when no device object comes of it, the count is
// given back here.
uint32_t open_device_list_item(const std::shared_ptr<AbstractDeviceListItem>& item,
                               DeviceType type, bool force,
                               const DeviceBuilder& build = build_device);

}  // namespace Zorvan
