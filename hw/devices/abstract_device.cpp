#include "devices/abstract_device.h"

#include "core/counted_delivery.h"
#include "core/deferred_destructions.h"

namespace Zorvan {

namespace {

DeferredDestructions g_deviceDestructions;

}  // namespace

AbstractDevice::AbstractDevice(std::shared_ptr<AbstractHardware>&& hardware)
    : m_hardware(std::move(hardware)), m_info(&m_hardware->getInfo()) {}

// Both connections end before the driver share goes, so no driver signal
// reaches a device that is being destroyed.
AbstractDevice::~AbstractDevice() {
  disconnectHardware();
  m_hardware.reset();
}

void AbstractDevice::disconnectHardware() noexcept {
  m_eventConnection.disconnect();
  m_removedConnection.disconnect();
}

bool AbstractDevice::waitForDeferredDestructions() noexcept {
  return g_deviceDestructions.joinAll();
}

void AbstractDevice::connectHardware(const std::shared_ptr<AbstractDevice>& self) {
  // The slots hold the device while they run; one that finds it gone (or
  // going) does nothing. They run on the driver's thread, and the caller
  // may close the device and finalise meanwhile: counted deliveries.
  const std::weak_ptr<AbstractDevice> weak = self;
  m_removedConnection = m_hardware->removed.connect([weak] {
    const CountedDelivery counted(CountedDelivery::kNewestContext);
    const std::shared_ptr<AbstractDevice> device = weak.lock();
    if (!device)
      return;
    // A driver that is still there but announces its removal has gone to
    // another owner.
    if (!device->m_hardware->isRemoved())
      device->onHardwareHandedOver();
    device->setRemoved();
  });
  m_eventConnection = m_hardware->eventSignal.connect([weak](Event event, uint32_t value) {
    const CountedDelivery counted(CountedDelivery::kNewestContext);
    if (const std::shared_ptr<AbstractDevice> device = weak.lock())
      device->onHardwareEvent(event, value);
  });
  // A removal before the connection was made would otherwise be missed.
  if (m_hardware->isRemoved())
    setRemoved();
}

void AbstractDevice::onHardwareEvent(Event event, uint32_t value) { fireEvent(event, value); }

uint32_t AbstractDevice::io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                            uint32_t* outLength) {
  return m_hardware->io(code, in, inLength, out, outLength);
}

bool AbstractDevice::isOwnThread() const { return m_hardware->isEventLoopThread(); }

void AbstractDevice::destroy(AbstractDevice* device) noexcept {
  if (device->isOwnThread())
    g_deviceDestructions.destroyOnOwnThread([device] { delete device; });
  else
    delete device;
}

}  // namespace Zorvan
