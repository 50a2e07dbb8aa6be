#pragma once

#include "list/abstract_device_list_item.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <vector>

namespace Zorvan {

class AbstractHardwareOscilloscope;

// Builds the combined oscilloscope hardware of a combination from its
// members.
using CombinedHardwareFactory = std::shared_ptr<AbstractHardwareOscilloscope> (*)(
    const std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>& members);

// The device-list entry of a combined instrument: the member scopes and the
// combined hardware built from them at construction. When the hardware
// cannot be built the item stays listed without type, names or serial
// number (error code 3 for an invalid cabled combination).
class DeviceListItemCombinedOscilloscope : public AbstractDeviceListItem {
public:
  using Members = std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>;

  static constexpr uint32_t kInvalidCombinationError = 3;

  DeviceListItemCombinedOscilloscope(Members memberList, CombinedHardwareFactory factory,
                                     bool removable);
  // The combined hardware is marked removed before it is let go, so every
  // device that still uses it hears that it has gone.
  ~DeviceListItemCombinedOscilloscope() override;

  // The member scopes in combination order.
  const Members& getItems() const { return members; }

private:
  void open();

  Members members;
  CombinedHardwareFactory createHardware;
  boost::signals2::scoped_connection removedConnection;
};

}  // namespace Zorvan
