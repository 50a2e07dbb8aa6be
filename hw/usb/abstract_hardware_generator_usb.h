#pragma once

#include "devices/abstract_hardware_generator.h"
#include "usb/abstract_hardware_fx2.h"
#include "usb/abstract_hardware_usb.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace Zorvan {

// A function generator behind USB: event 7 is a finished burst. Bursts are
// numbered: an end belongs to the burst present when libzorvan-usb hands it
// over, and one whose burst a start or stop has replaced by the time the
// loop handles it is dropped. libzorvan-usb may hand an end over only after
// the next start, so the number alone cannot tell an old end from the new
// burst's: an end also counts only while the unit's burst can have ended.
class AbstractHardwareGeneratorUSB : public AbstractHardwareGenerator,
                                     public virtual AbstractHardwareUSB {
public:
  static constexpr uint32_t eventBurstDone = 7;

  ~AbstractHardwareGeneratorUSB() override;
  void onUsbEvent(uint32_t event) override;
  bool isPresentBurst(uint64_t burst) const override { return burst == presentBurst.load(); }

protected:
  AbstractHardwareGeneratorUSB();

  void postUsbEvent(uint32_t event) override;
  // Whether the unit's present burst can have ended by the time libzorvan-
  // usb handed its end over: a burst still running has not, and an end
  // handed over while it runs is the last burst's. Asked on the loop with
  // the driver mutex held, only for the present burst. Without a way to
  // tell, every end counts.
  virtual bool hasBurstEnded(std::chrono::steady_clock::time_point /*handedOver*/) {
    return true;
  }
  // Every start and stop of the driver begins a new burst, under the driver
  // mutex, before it sends the unit anything.
  void beginNextBurst() { ++presentBurst; }

private:
  bool endsPresentBurst(uint64_t burst, std::chrono::steady_clock::time_point handedOver);

  std::atomic<uint64_t> presentBurst{0};
};

// A function generator behind an FX2 controller. While the oscilloscope
// part of the same instrument streams (events 257 and 258), the generator
// cannot be controlled.
class AbstractHardwareGeneratorFX2 : public AbstractHardwareGeneratorUSB,
                                     public AbstractHardwareFX2 {
public:
  static constexpr uint32_t eventStreamStarted = 257;
  static constexpr uint32_t eventStreamStopped = 258;

  ~AbstractHardwareGeneratorFX2() override;
  void onUsbEvent(uint32_t event) override;
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

protected:
  // The most derived class builds AbstractHardwareUSB from the controller's
  // USBIO and fills the capabilities before it calls installVerify.
  explicit AbstractHardwareGeneratorFX2(std::shared_ptr<FX2> controller);
  // Replaces the verification by the FX2 one, bound to the capabilities.
  void installVerify();
};

}  // namespace Zorvan
