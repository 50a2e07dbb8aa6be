#pragma once

#include "core/event.h"
#include "core/event_object.h"
#include "devices/abstract_hardware.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Zorvan {

// Base of every opened instrument a handle names (Oscilloscope, Generator):
// bound to one driver for its whole life, it turns the driver's removal into
// its own and hands the driver's events to onHardwareEvent.
//
// Devices are built by create, which owns them from the start: each driver
// slot holds the device for as long as it runs, so a device whose last
// reference goes inside a slot (a caller closing its handle in its event
// callback) is destroyed only after the slot has returned; and a device
// released on its driver's own loop is destroyed on a thread of its own.
class AbstractDevice : public EventObject {
public:
  template <typename Device, typename... Args>
  static std::shared_ptr<Device> create(Args&&... args) {
    std::shared_ptr<Device> device(new Device(std::forward<Args>(args)...), &destroy);
    AbstractDevice& base = *device;
    base.connectHardware(device);
    return device;
  }

  // Waits until the devices handed to threads of their own are gone.
  static bool waitForDeferredDestructions() noexcept;

  ~AbstractDevice() override;

  uint32_t getSerialNumber() const { return m_info->serialNumber; }
  uint32_t getProductId() const { return static_cast<uint32_t>(m_info->productId); }
  uint32_t getCalibrationDate() const { return m_info->calibrationDate; }
  const std::string& getName() const { return m_info->name; }
  const std::string& getShortName() const { return m_info->shortName; }
  const std::string& getNameSuffix() const { return m_info->nameSuffix; }
  const std::shared_ptr<AbstractHardware>& getHardware() const { return m_hardware; }

  // On the thread that emits the driver's event; the base passes it on to
  // the caller's event callback.
  virtual void onHardwareEvent(Event event, uint32_t value);
  // Devices answer their own codes and pass the others on to the driver.
  virtual uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                      uint32_t* outLength);

protected:
  // Takes over the caller's share of the driver.
  explicit AbstractDevice(std::shared_ptr<AbstractHardware>&& hardware);

  // Whether the last owner let go on a thread this device must not be
  // destroyed on; devices with threads of their own add theirs.
  virtual bool isOwnThread() const;
  // On the thread that hands the driver over to another owner (a
  // combination taking its members), before the device hears that it is
  // removed. The device itself lives on until the caller's handle goes,
  // which may be after the new owner has started the driver: whatever the
  // device still has running on the driver ends here instead.
  virtual void onHardwareHandedOver() {}

  // The first step of a most derived destructor: no driver signal reaches
  // the device once its own parts start to go.
  void disconnectHardware() noexcept;

private:
  void connectHardware(const std::shared_ptr<AbstractDevice>& self);
  static void destroy(AbstractDevice* device) noexcept;

  std::shared_ptr<AbstractHardware> m_hardware;
  boost::signals2::scoped_connection m_removedConnection;
  boost::signals2::scoped_connection m_eventConnection;
  const HardwareInfo* m_info;
};

}  // namespace Zorvan
