#pragma once

#include "usbsim/model/usb_function.h"
#include "usbsim/simulated_device.h"

#include <memory>

namespace Zorvan::Test::UsbSim {

// A model on the umockdev bus: the device answers through the function,
// which drives the device through its port.
class FunctionDevice : public SimulatedDevice, public Port {
public:
  explicit FunctionDevice(std::shared_ptr<UsbFunction> function);
  ~FunctionDevice() override;

  void queueIn(uint8_t endpoint, std::vector<uint8_t> bytes) override;
  void queueInStatus(uint8_t endpoint, int status) override;
  void setEndlessIn(uint8_t endpoint) override;
  void pauseEndlessIn(bool paused) override;
  void setEndlessLimit(uint64_t position) override;
  uint64_t endlessPosition() const override;
  size_t pendingIn(uint8_t endpoint) const override;
  void replaceWith(std::shared_ptr<UsbFunction> successor) override;
  void unplug() override;
  void unplugAfterAnswer() override;

protected:
  Reply control(const ControlSetup& setup, const std::vector<uint8_t>& out) override;
  Reply out(uint8_t endpoint, const std::vector<uint8_t>& data) override;
  InDelivery inAnswered(uint8_t endpoint, int status, uint8_t* data, size_t length,
                        std::optional<uint64_t> endlessPosition) override;
  void connected() override;
  void disconnected() override;

private:
  const std::shared_ptr<UsbFunction> m_function;
  // Set under the bus's lock; read by the destructor, once every other
  // owner has let go.
  bool m_connected = false;
};

}  // namespace Zorvan::Test::UsbSim
