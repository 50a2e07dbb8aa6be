#pragma once

// A device-list item over fake hardware, for tests of the device list and
// its C interface. It is built the way real items are: the subclass fills
// the hardware, records an error and then takes names, numbers and types
// from the hardware information.

#include "hw/fakes/fake_hardware_generator.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "list/abstract_device_list_item.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace Zorvan::Test {

struct FakeItemSpec {
  // Hardware information of the oscilloscope and generator parts; no value
  // means the item has no such hardware.
  std::optional<HardwareInfo> oscilloscope{};
  std::optional<HardwareInfo> generator{};
  // Drivers of the test's own, taken instead of new fakes when given.
  std::shared_ptr<AbstractHardwareOscilloscope> oscilloscopeHardware{};
  std::shared_ptr<AbstractHardwareGenerator> generatorHardware{};
  bool removable = true;
  AbstractDeviceListItem::Error error{};
};

class FakeDeviceListItem : public AbstractDeviceListItem {
public:
  explicit FakeDeviceListItem(const FakeItemSpec& spec) : AbstractDeviceListItem(spec.removable) {
    if (spec.oscilloscopeHardware)
      m_hardware.oscilloscope = spec.oscilloscopeHardware;
    else if (spec.oscilloscope)
      m_hardware.oscilloscope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), *spec.oscilloscope);
    if (spec.generatorHardware)
      m_hardware.generator = spec.generatorHardware;
    else if (spec.generator)
      m_hardware.generator = std::make_shared<FakeHardwareGenerator>(fakeGeneratorCapabilities(), *spec.generator);
    setError(spec.error.code, spec.error.subCode);
    initFromHardware();
  }

  const std::shared_ptr<AbstractHardwareGenerator>& generatorHardware() const {
    return m_hardware.generator;
  }
};

inline HardwareInfo fakeInfo(uint32_t serialNumber, uint32_t productId = 0) {
  HardwareInfo info;
  info.serialNumber = serialNumber;
  info.productId = static_cast<ProductID>(productId);
  info.name = "Kalvix KXA";
  info.shortName = "KXA";
  return info;
}

// An instrument with an oscilloscope and, when asked, a generator.
inline std::shared_ptr<FakeDeviceListItem> makeFakeItem(uint32_t serialNumber,
                                                        uint32_t productId = 0,
                                                        bool withGenerator = false,
                                                        bool removable = true) {
  FakeItemSpec spec;
  spec.oscilloscope = fakeInfo(serialNumber, productId);
  if (withGenerator)
    spec.generator = fakeInfo(serialNumber, productId);
  spec.removable = removable;
  return std::make_shared<FakeDeviceListItem>(spec);
}

}  // namespace Zorvan::Test
