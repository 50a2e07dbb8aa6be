#pragma once

#include "core/event.h"
#include "core/event_loop.h"
#include "core/object.h"
#include "devices/abstract_hardware_verify.h"
#include "devices/hardware_info.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

namespace Zorvan {

// Object input and output results.
namespace IoResult {
constexpr uint32_t Done = 0;
constexpr uint32_t Failed = 1;
constexpr uint32_t UnknownCode = 2;
constexpr uint32_t WrongInput = 4;
constexpr uint32_t WrongOutput = 5;
}  // namespace IoResult

// Base of every instrument driver object. Drivers post the instrument's
// events to their own event loop, so eventSignal fires there, one event at a
// time and in order. Removal is reported through Object's removed signal.
class AbstractHardware : public Object {
public:
  // A driver constructor finds the device data missing or unusable.
  class ENoCalibration : public std::exception {
  public:
    const char* what() const noexcept override { return "ENoCalibration"; }
  };

  ~AbstractHardware() override;

  const HardwareInfo& getInfo() const { return info; }
  const std::shared_ptr<AbstractHardwareVerify>& getVerify() const { return verify; }
  // Whether the caller runs on this driver's event loop, where the driver
  // cannot be destroyed: its destructor stops that loop. Drivers that also
  // run on another driver's loop answer for that one too.
  virtual bool isEventLoopThread() const { return eventLoop.isLoopThread(); }

  // Object input and output: code, input bytes, output bytes and a pointer
  // to the output count (capacity on entry, bytes written on return). Answers
  // an IoResult; never throws. Overrides answer their own codes and pass the
  // others on to their base.
  virtual uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                      uint32_t* outLength) noexcept;

protected:
  AbstractHardware() = default;

  // The first step of every most derived destructor: tracked slots are cut
  // and the loop runs what is queued and ends, before any member that queued
  // work may use goes away.
  void tearDown() noexcept;

  // Started by the most derived constructor as its last step.
  EventLoop eventLoop;
  HardwareInfo info;
  // Installed by the oscilloscope and generator bases; a driver may replace it.
  std::shared_ptr<AbstractHardwareVerify> verify;

public:
  boost::signals2::signal<void(Event, uint32_t)> eventSignal;

  // Written by the drivers of battery-powered instruments, read by callers.
  std::atomic<bool> hasBattery{false};
  std::atomic<int8_t> batteryCharge{-1};        // negative: not known
  std::atomic<int32_t> batteryTimeToEmpty{-1};  // -1: not known
  std::atomic<int32_t> batteryTimeToFull{-1};   // -1: not known
  std::atomic<bool> batteryCharging{false};
  std::atomic<bool> batteryBroken{false};
  std::atomic<bool> batteryChargerConnected{false};
};

}  // namespace Zorvan
