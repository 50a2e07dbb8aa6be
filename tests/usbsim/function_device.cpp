#include "usbsim/function_device.h"

namespace Zorvan::Test::UsbSim {

FunctionDevice::FunctionDevice(std::shared_ptr<UsbFunction> function)
  : SimulatedDevice(function->description()), m_function(std::move(function)) {}

// Only a device that came onto the bus ever held the function's port: a
// successor made for a re-enumeration that never happened (the controller
// was asked twice before it left) must not take the port from the device
// that did come, nor leave the function without one when it goes.
FunctionDevice::~FunctionDevice() {
  if (m_connected)
    m_function->detachFromPort();
}

void FunctionDevice::connected() {
  m_connected = true;
  m_function->plugInto(*this);
}

void FunctionDevice::queueIn(uint8_t endpoint, std::vector<uint8_t> bytes) {
  SimulatedDevice::queueIn(endpoint, std::move(bytes));
}

void FunctionDevice::queueInStatus(uint8_t endpoint, int status) {
  SimulatedDevice::queueInStatus(endpoint, status);
}

void FunctionDevice::setEndlessIn(uint8_t endpoint) { SimulatedDevice::setEndlessIn(endpoint); }

void FunctionDevice::pauseEndlessIn(bool paused) { SimulatedDevice::pauseEndlessIn(paused); }

uint64_t FunctionDevice::endlessPosition() const { return SimulatedDevice::endlessPosition(); }

void FunctionDevice::setEndlessLimit(uint64_t position) {
  SimulatedDevice::setEndlessLimit(position);
}

size_t FunctionDevice::pendingIn(uint8_t endpoint) const {
  return SimulatedDevice::pendingIn(endpoint);
}

void FunctionDevice::replaceWith(std::shared_ptr<UsbFunction> successor) {
  reenumerate(std::make_shared<FunctionDevice>(std::move(successor)));
}

void FunctionDevice::unplug() { leaveBus(); }

void FunctionDevice::unplugAfterAnswer() { leaveAfterAnswer(); }

InDelivery FunctionDevice::inAnswered(uint8_t endpoint, int status, uint8_t* data, size_t length,
                                      std::optional<uint64_t> endlessPosition) {
  return m_function->handleIn(endpoint, status, data, length, endlessPosition);
}

void FunctionDevice::disconnected() { m_function->leftBus(); }

Reply FunctionDevice::control(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  return m_function->handleControl(setup, out);
}

Reply FunctionDevice::out(uint8_t endpoint, const std::vector<uint8_t>& data) {
  return m_function->handleOut(endpoint, data);
}

}  // namespace Zorvan::Test::UsbSim
