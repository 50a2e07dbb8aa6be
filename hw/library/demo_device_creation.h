#pragma once

#include "demo/demo_catalogue.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Zorvan {

class AbstractDeviceListItem;
class LibraryContext;

// Takes a new item into the device list.
using DemoItemSink = std::function<void(const std::shared_ptr<AbstractDeviceListItem>&)>;

// Builds the demo instrument of a model under the lowest free serial number
// and hands its item to add, the context's device list unless given.
// Returns the serial number, or 0 when all are in use. An exception passes
// on with the number free again: the item's destruction returns it once
// the item exists, the creation itself before.
uint32_t create_demo_device(const std::shared_ptr<LibraryContext>& context, const DemoModel& model);
uint32_t create_demo_device(const std::shared_ptr<LibraryContext>& context, const DemoModel& model,
                            const DemoItemSink& add);

}  // namespace Zorvan
