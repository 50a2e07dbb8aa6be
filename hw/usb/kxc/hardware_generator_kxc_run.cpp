// The KXC generator's run control and trigger outputs.

#include "usb/kxc/hardware_generator_kxc.h"

#include "devices/generator_numbering.h"
#include "usb/checked_integer.h"
#include "usb/kxc/generator_registers_kxc.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>

namespace Zorvan {
namespace {

using namespace std::chrono_literals;
namespace RegR = GeneratorRegisterKXC;

constexpr uint8_t kIdleBitKXC = 0x02;
constexpr int kIdleReadsKXC = 10;

// The routing field of each trigger output in register 89 and its value
// per output event (0 where the output does not offer the event).
constexpr uint8_t kTriggerOutputFieldKXC[3] = {0x03, 0x0C, 0x70};
constexpr uint8_t kTriggerOutputRoutingKXC[3][6] = {
  {0x01, 0x02, 0x03, 0, 0, 0}, {0x04, 0x08, 0x0C, 0, 0, 0}, {0x10, 0x20, 0x30, 0, 0, 0x40}};
constexpr uint32_t kManualTriggerOutputKXC = 0x300300;

struct RunControlKXC {
  uint8_t control;
  uint8_t hardwareMode;
};

// The control value of register 71 and the mode code of register 117 for a
// generator mode; trigger inputs add 0x20 where the mode can use them.
RunControlKXC runControlKXC(uint32_t mode, uint64_t burstCount, bool triggered) {
  const uint8_t trigger = triggered ? 0x20 : 0x00;
  switch (mode) {
    case 1:
      return {static_cast<uint8_t>((burstCount != 0 ? 0xC0 : 0x80) | trigger), 0};
    case 2:
      return {0x80, 5};
    case 3:
      return {0x80, 1};
    case 4:
      return {0x80, 4};
    case 5:
      return {0x80, 6};
    case 6:
      return {0x80, 2};
    case 7:
      return {0x80, 3};
    case 8:
    case 10:
      return {static_cast<uint8_t>(0x84 | trigger), 0};
    case 9:
    case 11:
      return {static_cast<uint8_t>(0x8C | trigger), 0};
    default:
      return {static_cast<uint8_t>(0x80 | trigger), 0};
  }
}

}  // namespace

// Run control.

void HardwareGeneratorKXC::start(const GeneratorSettings& s) {
  std::lock_guard lock(driverMutex);
  beginNextBurst();
  startLocked(s);
}

void HardwareGeneratorKXC::startLocked(const GeneratorSettings& s) {
  uint8_t enableMask = 0;
  uint8_t edgeMask = 0;
  for (size_t i = 0; i < std::min<size_t>(3, s.triggerInputs.size()); ++i) {
    if (!s.triggerInputs[i].enabled)
      continue;
    enableMask |= static_cast<uint8_t>(1u << i);
    if (s.triggerInputs[i].kind == 0)
      edgeMask |= static_cast<uint8_t>(1u << i);
  }
  const bool triggered = enableMask != 0;
  const RunControlKXC run = runControlKXC(s.mode, s.burstCount, triggered);
  controller->writeRegisterU8(RegR::triggerInputEnable, enableMask);
  controller->writeRegisterU8(RegR::triggerInputEdge, edgeMask);
  if (s.mode == GeneratorMode::BurstCount && s.burstCount != 0) {
    // Without a trigger input the burst's end is the controller's event.
    if (!triggered && controller->enableEvent(1))
      burstEventEnabled = true;
    controller->writeRegisterU16(RegR::burstCountLow, static_cast<uint16_t>(s.burstCount));
    controller->writeRegisterU16(RegR::burstCountHigh, static_cast<uint16_t>(s.burstCount >> 16));
  }
  if (s.mode >= 8 && s.mode <= 11) {
    // Counted in the register less two; never below the fewest it counts.
    const double samples =
      s.mode <= 9 ? double(s.burstSampleCount)
                  : std::floor(double(waveformLength) / double(std::max<uint64_t>(s.burstSegmentCount, 1)));
    controller->writeRegisterU32(RegR::burstSamples,
                                 checkedInteger<uint32_t>(samples - 2, 0, UINT32_MAX, 0));
  }
  controller->writeRegisterU8(RegR::hardwareMode, run.hardwareMode);
  controller->writeRegisterU8(RegR::control, run.control);
  running = true;
  control = run.control;
  mode = s.mode;
}

void HardwareGeneratorKXC::waitUntilIdle() {
  uint8_t status = controller->readRegisterU8(RegR::status);
  for (int i = 0; i < kIdleReadsKXC && (status & kIdleBitKXC) == 0; ++i) {
    usbWait(10ms);
    status = controller->readRegisterU8(RegR::status);
  }
}

void HardwareGeneratorKXC::stop(const GeneratorSettings& /*settings*/) {
  std::lock_guard lock(driverMutex);
  beginNextBurst();
  stopLocked();
}

void HardwareGeneratorKXC::stopLocked() {
  controller->writeRegisterU8(RegR::control, GeneratorControlKXC::stopped);
  waitUntilIdle();
  controller->writeRegisterU8(RegR::control, GeneratorControlKXC::idle);
  if (burstEventEnabled && controller->enableEvent(0))
    burstEventEnabled = false;
  running = false;
}

void HardwareGeneratorKXC::eventBurstCompleted() {
  bool completed = false;
  {
    std::lock_guard lock(driverMutex);
    if (burstEventEnabled) {
      running = false;
      burstEventEnabled = false;
      completed = true;
    }
  }
  // Emitted without the lock: a handler may call back into the driver.
  if (completed)
    AbstractHardwareGeneratorFX2::eventBurstCompleted();
}

bool HardwareGeneratorKXC::hasBurstEnded(std::chrono::steady_clock::time_point /*handedOver*/) {
  // While the scope streams the unit takes no commands: it cannot be asked.
  if (!isControllable())
    return true;
  // The unit shows a burst still playing in its status register.
  try {
    return (controller->readRegisterU8(RegR::status) & kIdleBitKXC) != 0;
  } catch (const std::exception&) {
    // A unit that cannot answer is taken at its word.
    return true;
  }
}

// Trigger outputs.

void HardwareGeneratorKXC::setTriggerOutput(uint32_t id, TriggerOutputState& state) {
  std::lock_guard lock(driverMutex);
  const size_t outputs = std::min<size_t>(3, capabilities.triggerOutputs.size());
  for (size_t i = 0; i < outputs; ++i) {
    if (capabilities.triggerOutputs[i].id != id)
      continue;
    uint8_t value = register89 & static_cast<uint8_t>(~kTriggerOutputFieldKXC[i]);
    if (state.enabled && state.event <= 5)
      value |= kTriggerOutputRoutingKXC[i][state.event];
    if (value != register89) {
      controller->writeRegisterU8(RegR::triggerOutputRouting, value);
      register89 = value;
    }
    return;
  }
}

bool HardwareGeneratorKXC::triggerOutput(uint32_t id) {
  if (id != kManualTriggerOutputKXC)
    return false;
  try {
    std::lock_guard lock(driverMutex);
    controller->writeRegisterU8(RegR::manualTrigger, 1);
    controller->writeRegisterU8(RegR::manualTrigger, 0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace Zorvan
