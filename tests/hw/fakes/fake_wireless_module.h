#pragma once

// A wireless trigger module behind a fake scope's register transfers
// (0x4000A write, 0x4000C read) for devices 54, 55 and 56: the module's
// registers and air as the simulated instruments have them, and the faults
// of the transfer codes themselves.

#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "usbsim/wireless_module_registers.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Zorvan::Test {

using UsbSim::kModuleFpga56;
using UsbSim::kModuleMcu54;
using UsbSim::kModuleMcu55;
using UsbSim::ModuleRequest;
using UsbSim::WirelessAir;

class FakeWirelessModule : public UsbSim::WirelessModuleRegisters {
public:
  // Installs itself as the scope's register transfer codes.
  FakeWirelessModule(FakeHardwareOscilloscope& scope, std::shared_ptr<WirelessAir> air = {});

  // Also ends the transfer faults below.
  void clearFaults();
  // Reads come back one byte short.
  void setShortReads(bool shortReads);
  // The scope knows neither transfer code.
  void setCodesUnsupported(bool unsupported);
  // Every request costs this much wall time (benchmarks only).
  void setRequestCostMicroseconds(uint32_t micros);

private:
  uint32_t write(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);
  uint32_t read(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);
  void cost() const;

  mutable std::mutex m_transferMutex;
  bool m_shortReads = false;
  bool m_unsupported = false;
  uint32_t m_costMicros = 0;
};

}  // namespace Zorvan::Test
