/*
 * Creates a demo instrument from a model and hands it to a sink, by default the context's device
 * list. A serial number is taken from the context's pool first, then the oscilloscope, an optional
 * generator and the list item around them are built with it. The number must go back to the pool
 * exactly once: through the item's destroyed signal once that is connected, or through the catch
 * block before then. The caller gets the serial number, or 0 when none could be allocated.
 */
#include "library/demo_device_creation.h"

#include "demo/device_list_item_demo.h"
#include "demo/hardware_generator_demo.h"
#include "demo/hardware_oscilloscope_demo.h"
#include "library/library_context.h"
#include "list/demo_serial_set.h"
#include "list/device_list.h"

#include <string>

namespace Zorvan {
namespace {

HardwareInfo demo_info(const DemoModel& model, uint32_t serialNumber) {
  HardwareInfo info;
  info.serialNumber = serialNumber;
  info.name = std::string("Demo ") + model.name;
  info.shortName = std::string("DI ") + model.shortName;
  info.nameSuffix = model.nameSuffix;
  info.productId = static_cast<ProductID>(model.productId);
  info.evidValue = 2;
  info.isDemo = true;
  return info;
}

// Builds the instrument of a serial number that is taken already. Once the
// release slot is connected the item's destruction returns the number;
// connected reports that, so that the caller returns it itself before.
std::shared_ptr<DeviceListItemDemo> make_demo_item(const std::shared_ptr<LibraryContext>& context,
                                                   const DemoModel& model, uint32_t serialNumber,
                                                   bool& connected) {
  const HardwareInfo info = demo_info(model, serialNumber);
  auto oscilloscope = std::make_shared<HardwareOscilloscopeDemo>(
      info, model.channelCount, model.buildOscilloscopeCapabilities, model.makeOscilloscopeVerify,
      model.constructionWord);
  // Stays null for a model without generator capabilities, and the item is then built with the
  // null pointer.
  std::shared_ptr<HardwareGeneratorDemo> generator;
  if (model.buildGeneratorCapabilities != nullptr)
    generator = std::make_shared<HardwareGeneratorDemo>(info, model.buildGeneratorCapabilities,
                                                        model.makeGeneratorVerify,
                                                        model.generatorHasBattery);
  auto item = std::make_shared<DeviceListItemDemo>(std::move(oscilloscope), std::move(generator));
  // Held weakly, so an item that outlives the library never touches a
  // finalised context's pool.
  std::weak_ptr<LibraryContext> weakContext = context;
  // The slot captures the number by value rather than the item, since a shared pointer to the item
  // inside its own signal would keep it alive for ever.
  const uint32_t itemSerialNumber = item->getSerialNumber();
  item->destroyed.connect([weakContext, itemSerialNumber] {
    if (const std::shared_ptr<LibraryContext> strong = weakContext.lock())
      strong->getDemoSerialSet().release(itemSerialNumber);
  });
  // Set only after connect has returned, so an exception in any earlier step leaves the release to
  // the caller.
  connected = true;
  return item;
}

}  // namespace

uint32_t create_demo_device(const std::shared_ptr<LibraryContext>& context, const DemoModel& model) {
  return create_demo_device(context, model,
                            [&context](const std::shared_ptr<AbstractDeviceListItem>& item) {
                              context->getDeviceList().add(item);
                            });
}

uint32_t create_demo_device(const std::shared_ptr<LibraryContext>& context, const DemoModel& model,
                            const DemoItemSink& add) {
  DemoSerialSet& serials = context->getDemoSerialSet();
  const uint32_t serialNumber = serials.allocate();
  // Nothing has been taken from the pool here, so there is nothing to give back.
  if (serialNumber == 0)
    return 0;
  bool connected = false;
  try {
    const std::shared_ptr<DeviceListItemDemo> item =
        make_demo_item(context, model, serialNumber, connected);
    // If the sink throws, the local item pointer is dropped before the catch block runs; a copy
    // the sink has kept would hold the number until that goes too.
    add(item);
    return item->getSerialNumber();
  } catch (...) {
    // With the slot connected, releasing here as well would return the number twice.
    if (!connected)
      serials.release(serialNumber);
    // The caller sees the original exception; 0 is returned only for a failed allocation.
    throw;
  }
}

}  // namespace Zorvan
