#pragma once
// Holds a USB generator's event loop while a test lets the unit and the
// caller move on: device events handed over meanwhile are handled only once
// the hold is released.

#include "core/event.h"
#include "devices/abstract_hardware_generator.h"
#include "support/gate.h"
#include "usb/abstract_hardware_generator_usb.h"
#include "usb/usb_io.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Zorvan::Test {

class GeneratorLoopHold {
public:
  // Delivers a stream start, whose controllability change the loop then
  // sits in until release.
  GeneratorLoopHold(AbstractHardwareGenerator& generator, USBIO& usbio)
      : m_usbio(usbio),
        m_changes(generator.eventSignal.connect([this](Event event, uint32_t) {
          if (event != Event::GeneratorControllableChanged)
            return;
          std::unique_lock lock(m_mutex);
          if (++m_changeCount == 1) {
            reached.open();
            m_changed.wait(lock, [this] { return m_released; });
          }
          m_changed.notify_all();
        })),
        m_burstEnds(usbio.deviceEvent.connect(
          [this](zorvan_usb_device_event event) {
            if (event == AbstractHardwareGeneratorUSB::eventBurstDone)
              burstEndHandedOver.open();
          },
          boost::signals2::at_back)) {
    usbio.deviceEvent(AbstractHardwareGeneratorFX2::eventStreamStarted);
  }
  ~GeneratorLoopHold() { release(); }

  void release() {
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

  // Releases the loop, delivers a stream stop behind everything handed over
  // so far and answers whether the loop handled it within ten seconds.
  bool releaseAndDrain() {
    release();
    m_usbio.deviceEvent(AbstractHardwareGeneratorFX2::eventStreamStopped);
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_changeCount >= 2; });
  }

  Gate reached;
  // Every driver of the device has been handed a burst end.
  Gate burstEndHandedOver;

private:
  USBIO& m_usbio;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_changeCount = 0;
  bool m_released = false;
  boost::signals2::scoped_connection m_changes;
  boost::signals2::scoped_connection m_burstEnds;
};

}  // namespace Zorvan::Test
