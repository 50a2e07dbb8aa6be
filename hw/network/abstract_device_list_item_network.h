#pragma once

#include "list/abstract_device_list_item.h"

#include <memory>

namespace Zorvan {

class AbstractZVIPServer;

// A device-list entry for an instrument on an instrument server. The
// server's own lifecycle adds and removes it, so the caller cannot remove
// it from the list.
class AbstractDeviceListItemNetwork : public AbstractDeviceListItem {
public:
  AbstractDeviceListItemNetwork() : AbstractDeviceListItem(false) {}

  // The server that carries the item, kept alive by the reference.
  virtual std::shared_ptr<AbstractZVIPServer> getServer() = 0;
  virtual std::shared_ptr<const AbstractZVIPServer> getServer() const = 0;
};

}  // namespace Zorvan
