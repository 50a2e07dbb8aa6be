#include "api/call.h"
#include "core/device_list.h"
#include "demo/demo_catalogue.h"
#include "demo/demo_serial_set.h"
#include "demo/device_list_item_demo.h"
#include "demo/hardware_generator_demo.h"
#include "demo/hardware_oscilloscope_demo.h"

#include <zorvan/hw.h>

#include <memory>

using namespace Zorvan;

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
  std::shared_ptr<HardwareGeneratorDemo> generator;
  if (model.buildGeneratorCapabilities != nullptr)
    generator = std::make_shared<HardwareGeneratorDemo>(info, model.buildGeneratorCapabilities,
                                                        model.makeGeneratorVerify,
                                                        model.generatorHasBattery);
  auto item = std::make_shared<DeviceListItemDemo>(std::move(oscilloscope), std::move(generator));
  // Held weakly, so an item that outlives the library never touches a
  // finalised context's pool.
  std::weak_ptr<LibraryContext> weakContext = context;
  const uint32_t itemSerialNumber = item->getSerialNumber();
  item->destroyed.connect([weakContext, itemSerialNumber] {
    if (const std::shared_ptr<LibraryContext> strong = weakContext.lock())
      strong->getDemoSerialSet().release(itemSerialNumber);
  });
  connected = true;
  return item;
}

}  // namespace

const zorvan_hw_demo_info* zorvan_hw_devicelist_get_demo_device_info(void) {
  set_status(ZORVAN_HW_STATUS_SUCCESS);
  return demo_catalogue();
}

// On success the status stays as the caller's last call left it: the
// serial number tells success.
uint32_t zorvan_hw_devicelist_create_demo_device(uint32_t product_id) {
  return guarded_call(uint32_t{0}, [product_id]() -> uint32_t {
    const std::shared_ptr<LibraryContext> context = get_library_context();
    if (!context) {
      set_status(ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
      return 0;
    }
    const DemoModel* model = find_demo_model(product_id);
    if (model == nullptr) {
      set_status(ZORVAN_HW_STATUS_INVALID_PRODUCT_ID);
      return 0;
    }
    DemoSerialSet& serials = context->getDemoSerialSet();
    const uint32_t serialNumber = serials.allocate();
    if (serialNumber == 0) {
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
      return 0;
    }
    bool connected = false;
    try {
      const std::shared_ptr<DeviceListItemDemo> item =
          make_demo_item(context, *model, serialNumber, connected);
      context->getDeviceList().add(item);
      return item->getSerialNumber();
    } catch (...) {
      // The number goes back exactly once: by the item's destruction once
      // the slot is connected, here before.
      if (!connected)
        serials.release(serialNumber);
      throw;
    }
  });
}

bool zorvan_hw_devicelistitem_is_demo(uint32_t handle) {
  return with_object<const AbstractDeviceListItem>(
      handle, false, [](const AbstractDeviceListItem& item) {
        return dynamic_cast<const DeviceListItemDemo*>(&item) != nullptr;
      });
}
