/*
 * Gives tests one interface to two simulated buses, umockdev beneath the real libusb and the
 * in-process back end. Each host remembers the function plugged last, which unplug and claimed
 * then refer to, so plug has to come first.
 */
#include "usbsim/inprocess/hosts.h"

#include "library.h"

#include <stdexcept>

namespace Zorvan::Test::UsbSim {

void UmockdevHost::plug(const std::shared_ptr<UsbFunction>& function) {
  m_device = std::make_shared<FunctionDevice>(function);
  m_bus.plug(m_device);
}

void UmockdevHost::unplug() { m_bus.unplug(*m_device); }

bool UmockdevHost::claimed() const { return m_device->claimed(); }

// Registered before any plug, and removed in the destructor through the same pointer.
InProcessHost::InProcessHost() { Usb::Library::addBackend(m_backend); }

InProcessHost::~InProcessHost() { Usb::Library::removeBackend(m_backend); }

void InProcessHost::plug(const std::shared_ptr<UsbFunction>& function) {
  m_function = function;
  m_plugged = m_backend->plug(function);
}

// Throws std::logic_error once the function has left by itself, for example after re-enumerating
// as its successor.
void InProcessHost::unplug() { m_backend->unplug(*m_function); }

bool InProcessHost::claimed() const { return m_plugged->claimed(); }

// The accepted name is "inprocess", whereas name() returns "in-process".
std::unique_ptr<Host> makeHost(const std::string& name) {
  if (name == "umockdev")
    return std::make_unique<UmockdevHost>();
  if (name == "inprocess")
    return std::make_unique<InProcessHost>();
  throw std::invalid_argument("no host " + name);
}

}  // namespace Zorvan::Test::UsbSim
