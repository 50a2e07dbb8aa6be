#pragma once

#include "usbsim/function_device.h"
#include "usbsim/inprocess/sim_backend.h"
#include "usbsim/model/usb_function.h"
#include "usbsim/simulated_bus.h"

#include <memory>
#include <optional>
#include <string>

namespace Zorvan::Test::UsbSim {

// Either host of the simulated bus, for tests that run the same steps on
// both: plug before zorvan_usb_init (the device then appears at the first
// rescan) or after it.
class Host {
public:
  virtual ~Host() = default;
  virtual const char* name() const = 0;
  virtual void plug(const std::shared_ptr<UsbFunction>& function) = 0;
  virtual void unplug() = 0;
  // Whether a host program holds the plugged function's interface.
  virtual bool claimed() const = 0;
};

// The umockdev bus, through the real libusb; the program needs the umockdev
// preload library.
class UmockdevHost : public Host {
public:
  const char* name() const override { return "umockdev"; }
  void plug(const std::shared_ptr<UsbFunction>& function) override;
  void unplug() override;
  bool claimed() const override;

private:
  SimulatedBus m_bus;
  std::shared_ptr<FunctionDevice> m_device;
};

// The in-process back end of libzorvan-usb, added for the host's life.
class InProcessHost : public Host {
public:
  InProcessHost();
  ~InProcessHost() override;
  const char* name() const override { return "in-process"; }
  void plug(const std::shared_ptr<UsbFunction>& function) override;
  void unplug() override;
  bool claimed() const override;
  // How often libzorvan-usb stopped while a host held the function.
  size_t claimedAtStop() const { return m_backend->claimedAtStop(); }

private:
  std::shared_ptr<SimBackend> m_backend = std::make_shared<SimBackend>();
  std::shared_ptr<UsbFunction> m_function;
  std::shared_ptr<SimPlugged> m_plugged;
};

// A host by name, for parameterised tests.
std::unique_ptr<Host> makeHost(const std::string& name);

}  // namespace Zorvan::Test::UsbSim
