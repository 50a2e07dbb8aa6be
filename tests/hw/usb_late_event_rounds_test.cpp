// Many rounds through the C interface on the simulated units, with busy
// threads beside them so that libzorvan-usb's device thread is descheduled
// at any point: the unit sends its data ready or burst end as the caller
// stops, and the caller at once starts a run in which the unit stays quiet.
// Whenever libzorvan-usb hands the old event over, the new run never
// counts it.
#include "core/handle_list.h"
#include "devices/abstract_device.h"
#include "hw/pla_kxp_units.h"
#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "instruments/kxa/kxa_model.h"
#include "instruments/kxb/kxb_model.h"
#include "instruments/kxc/kxc_generator_model.h"
#include "instruments/kxc/kxc_measurement_model.h"
#include "instruments/kxc/kxc_model.h"
#include "instruments/pla/pla_model.h"
#include "library/library_context.h"
#include "usb/abstract_hardware_generator_usb.h"
#include "usb/abstract_hardware_usb.h"
#include "usb/usb_io.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <zorvan/hw.h>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Zorvan::Test::Instruments::Fx2FirmwareModel;

namespace late_event_rounds {

constexpr int kRounds = 200;
constexpr auto kBound = 10s;

// Two threads that keep two cores busy until destroyed, as other work on a
// loaded machine does.
class BusyLoops {
public:
  BusyLoops() {
    for (int i = 0; i < 2; ++i)
      m_threads.emplace_back([this] {
        uint64_t x = 1;
        while (!m_done.load(std::memory_order_relaxed))
          x = x * 6364136223846793005u + 1442695040888963407u;
        m_sink += x;
      });
  }
  ~BusyLoops() {
    m_done = true;
    for (auto& thread : m_threads)
      thread.join();
  }

private:
  std::atomic<bool> m_done{false};
  std::atomic<uint64_t> m_sink{0};
  std::vector<std::thread> m_threads;
};

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!condition() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100us);
  return condition();
}

// Waits a few microseconds that differ from round to round, so that the
// stop lands before, on and after the unit's event.
void stagger(int round) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 9 * 40);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// One unit on the in-process bus, its firmware and what else it needs.
struct Unit {
  std::shared_ptr<void> keep;
  std::shared_ptr<Fx2FirmwareModel> firmware;
  // The unit reports trigger and data ready right after each start.
  std::function<void()> report;
  // The unit reports nothing after the next start and has not triggered.
  std::function<void()> quieten;
  // Ends a running burst; false when the unit's event is off.
  std::function<bool()> endBurst;
};

Fx2FirmwareModel::MeasurementScript reportingAt(uint16_t triggerAddressRegister) {
  Fx2FirmwareModel::MeasurementScript script;
  script.triggerAddressRegister = triggerAddressRegister;
  script.triggerAddress = 0x1234;
  return script;
}

Unit fx2Unit(std::shared_ptr<Fx2FirmwareModel> firmware, uint16_t triggerAddressRegister,
             std::shared_ptr<void> keep = nullptr) {
  Unit unit;
  unit.keep = std::move(keep);
  unit.firmware = firmware;
  unit.report = [firmware, triggerAddressRegister] {
    firmware->setMeasurementScript(reportingAt(triggerAddressRegister));
  };
  unit.quieten = [firmware] {
    firmware->setMeasurementScript(Fx2FirmwareModel::MeasurementScript::armed());
  };
  return unit;
}

Unit kxaUnit(UsbSim::Host& host) {
  auto model = std::make_shared<Instruments::KxaModel>(UsbSim::loadFixture("kxa_unit"));
  host.plug(model);
  Unit unit = fx2Unit(model, 0x40);
  unit.endBurst = [model] { return model->finishBurst(); };
  return unit;
}

Unit kxbUnit(UsbSim::Host& host) {
  auto model = std::make_shared<Instruments::KxbModel>(11, UsbSim::loadFixture("kxb_calibrated"));
  host.plug(model);
  Unit unit = fx2Unit(model, 0x40);
  // The KXB's unit reports its events with the start's reply.
  unit.report = [model] { model->setAutoEvents(true); };
  unit.quieten = [model] {
    model->setMeasurementScript(Fx2FirmwareModel::MeasurementScript::armed());
    model->setAutoEvents(false);
  };
  return unit;
}

struct KxcUnitParts {
  explicit KxcUnitParts(UsbSim::Host& host)
      : model(ZORVAN_USB_VENDOR_ID, 27, UsbSim::loadFixture("device_data_kxc")),
        measurements(model),
        generator(model) {
    host.plug(model.firmware());
  }
  Instruments::KxcModel model;
  Instruments::KxcMeasurementModel measurements;
  Instruments::KxcGeneratorModel generator;
};

Unit kxcUnit(UsbSim::Host& host) {
  auto parts = std::make_shared<KxcUnitParts>(host);
  Unit unit = fx2Unit(parts->model.firmware(), 0x40, parts);
  unit.endBurst = [parts] { return parts->generator.endBurst(); };
  return unit;
}

Unit plaUnit(UsbSim::Host& host) {
  auto model = std::make_shared<Instruments::PlaModel>(65, builtUnit("pla", 65));
  host.plug(model);
  return fx2Unit(model, Instruments::PlaModel::triggerAddressRegister);
}

struct RoundsCase {
  const char* name;
  Unit (*plug)(UsbSim::Host&);
};

// The unit on its own bus with the library started on it; the library
// goes before the bus.
class RoundsWorld {
public:
  explicit RoundsWorld(const RoundsCase& c) : unit(c.plug(*m_host)) {
    zorvan_hw_init();
    if (updateUntilListed(1) != 1)
      throw std::runtime_error("the unit was never listed");
    m_item = zorvan_hw_devicelist_get_item_by_index(0);
  }
  ~RoundsWorld() {
    if (m_item != 0)
      zorvan_hw_object_close(m_item);
    zorvan_hw_fini();
  }
  uint32_t item() const { return m_item; }

  // The USB device behind a device handle of this library.
  static Zorvan::USBIO& usbioOf(uint32_t handle) {
    const auto object = Zorvan::get_library_context()->getHandleList().get(handle);
    const auto device = std::dynamic_pointer_cast<Zorvan::AbstractDevice>(object.value_or(nullptr));
    auto* usb = device ? dynamic_cast<Zorvan::AbstractHardwareUSB*>(device->getHardware().get())
                       : nullptr;
    if (usb == nullptr)
      throw std::invalid_argument("no USB device");
    return *usb->getUsbio();
  }

private:
  // Before the unit, which it serves, and before the library starts.
  std::unique_ptr<UsbSim::Host> m_host = UsbSim::makeHost("inprocess");

public:
  Unit unit;

private:
  uint32_t m_item = 0;
};

const RoundsCase kScopes[] = {
  {"KXA", &kxaUnit},
  {"KXB", &kxbUnit},
  {"KXC", &kxcUnit},
  {"PLA", &plaUnit},
};

TEST(LateEventRounds, ADataReadySentAsTheCallerStopsNeverCountsForTheNextRun) {
  for (const RoundsCase& c : kScopes) {
    SCOPED_TRACE(c.name);
    RoundsWorld world(c);
    const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(world.item());
    ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
    zorvan_hw_oscilloscope_set_measure_mode(scope, 2);  // block
    zorvan_hw_oscilloscope_set_record_length(scope, 1000);
    zorvan_hw_oscilloscope_trigger_set_timeout(scope, -1);
    int taken = 0;
    {
      // A stop of the quiet run waits for a trigger that never comes: a
      // fiftieth of that wait is enough for the rounds.
      UsbWaitRecorder waits;
      BusyLoops busy;
      for (int round = 0; round < kRounds; ++round) {
        world.unit.report();
        ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
        stagger(round);
        zorvan_hw_oscilloscope_stop(scope);  // fails when the block was in already
        world.unit.quieten();
        ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
        // The new run's overflow comes behind every event of the old one;
        // a run that took the old data ready has ended and reports none.
        ASSERT_TRUE(world.unit.firmware->sendEvent(5));
        ASSERT_TRUE(waitUntil([scope] {
          return zorvan_hw_oscilloscope_is_data_overflow(scope) ||
                 zorvan_hw_oscilloscope_is_data_ready(scope);
        })) << "round "
            << round;
        if (zorvan_hw_oscilloscope_is_data_ready(scope))
          ++taken;
        zorvan_hw_oscilloscope_stop(scope);
      }
    }
    EXPECT_EQ(taken, 0) << "of " << kRounds << " rounds";
    zorvan_hw_object_close(scope);
  }
}

// Counts the burst ends libzorvan-usb has handed every driver of the device.
class BurstEndsHandedOver {
public:
  explicit BurstEndsHandedOver(Zorvan::USBIO& usbio)
      : m_connection(usbio.deviceEvent.connect(
          [this](zorvan_usb_device_event event) {
            if (event == Zorvan::AbstractHardwareGeneratorUSB::eventBurstDone)
              ++m_count;
          },
          boost::signals2::at_back)) {}
  size_t count() const { return m_count.load(); }

private:
  std::atomic<size_t> m_count{0};
  boost::signals2::scoped_connection m_connection;
};

// True once the generator's loop has handled every event libzorvan-usb
// handed it so far: a stream start and stop of the scope beside it come
// behind them, and the generator reports each.
bool drainGenerator(uint32_t generator) {
  Zorvan::USBIO& usbio = RoundsWorld::usbioOf(generator);
  usbio.deviceEvent(Zorvan::AbstractHardwareGeneratorFX2::eventStreamStarted);
  if (!waitUntil([generator] { return !zorvan_hw_generator_is_controllable(generator); }))
    return false;
  usbio.deviceEvent(Zorvan::AbstractHardwareGeneratorFX2::eventStreamStopped);
  return waitUntil([generator] { return zorvan_hw_generator_is_controllable(generator); });
}

const RoundsCase kGenerators[] = {
  {"KXA", &kxaUnit},
  {"KXC", &kxcUnit},
};

TEST(LateEventRounds, ABurstEndSentAsTheCallerStopsNeverEndsTheNextBurst) {
  for (const RoundsCase& c : kGenerators) {
    SCOPED_TRACE(c.name);
    RoundsWorld world(c);
    const uint32_t generator = zorvan_hw_devicelistitem_open_generator(world.item());
    ASSERT_NE(generator, 0u) << zorvan_hw_get_last_status_str();
    zorvan_hw_generator_set_signal_type(generator, 0);  // sine
    zorvan_hw_generator_set_frequency(generator, 1000);
    zorvan_hw_generator_set_mode(generator, 2);  // burst count
    ASSERT_TRUE(zorvan_hw_generator_set_output_enable(generator, true))
      << zorvan_hw_get_last_status_str();
    const BurstEndsHandedOver handedOver(RoundsWorld::usbioOf(generator));
    size_t sent = 0;
    int ended = 0;
    {
      BusyLoops busy;
      for (int round = 0; round < kRounds; ++round) {
        // A burst that ends at once, then one that runs for a minute.
        zorvan_hw_generator_set_burst_count(generator, 2);
        ASSERT_TRUE(zorvan_hw_generator_start(generator)) << zorvan_hw_get_last_status_str();
        std::thread unit([&] { sent += world.unit.endBurst() ? 1 : 0; });
        stagger(round);
        zorvan_hw_generator_stop(generator);
        unit.join();
        zorvan_hw_generator_set_burst_count(generator, 60000);
        ASSERT_TRUE(zorvan_hw_generator_start(generator)) << zorvan_hw_get_last_status_str();
        // Once the old end is with the generator's loop, the drain comes
        // behind it there.
        ASSERT_TRUE(waitUntil([&] { return handedOver.count() >= sent; })) << "round " << round;
        ASSERT_TRUE(drainGenerator(generator)) << "round " << round;
        if (!zorvan_hw_generator_is_burst_active(generator))
          ++ended;
        zorvan_hw_generator_stop(generator);
      }
    }
    EXPECT_EQ(ended, 0) << "of " << kRounds << " rounds";
    zorvan_hw_object_close(generator);
  }
}

}  // namespace late_event_rounds
