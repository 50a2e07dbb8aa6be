/*
 * Exercises the base classes shared by the USB generator drivers, on a simulated FX2 unit: product
 * id lookup, the object io codes, the identification record, the way from device event to driver
 * event, and a driver's end. The fixture plugs the model in; open() finds it in the device list
 * and builds USBIO, FX2 and driver on top of each other. Tests raise events on USBIO::deviceEvent
 * or send them through the model's event pipe, then compare what eventSignal handed out. Handlers
 * may run on other threads, so results are awaited before they are checked.
 */
#include "hw/usb_listed_device.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "support/gate.h"
#include "support/recorder.h"
#include "usb/abstract_hardware_generator_usb.h"
#include "usbsim/inprocess/hosts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Zorvan::Test::Instruments::Fx2FirmwareModel;

namespace {

// A test-only FX2 generator over the bases.
class TestGeneratorFX2 : public AbstractHardwareGeneratorFX2 {
public:
  // AbstractHardwareUSB is a virtual base, so the most derived class constructs it. The
  // initialiser here takes effect for a plain TestGeneratorFX2; a class derived from it has to
  // name the base again.
  explicit TestGeneratorFX2(std::shared_ptr<FX2> fx2)
      : AbstractHardwareUSB(fx2->getUsbio()), AbstractHardwareGeneratorFX2(fx2) {
    eventLoop.start();
  }
  ~TestGeneratorFX2() override { tearDown(); }
  void start(const GeneratorSettings&) override {}
  void stop(const GeneratorSettings&) override {}
  void setInfoForTest(const uint8_t* record, size_t length) { setIdentification(record, length); }
};

// What a generator reported, with its controllability when it did: a
// reordering of the events that change it shows in the record.
struct ReportedEvent {
  Event event;
  bool controllable;
  bool operator==(const ReportedEvent&) const = default;
  friend void PrintTo(const ReportedEvent& reported, std::ostream* out) {
    *out << "{event " << static_cast<int>(reported.event)
         << (reported.controllable ? ", controllable}" : ", not controllable}");
  }
};

// Hears a burst end, stream starts and stops and finally its device's
// removal from another thread while its constructor still runs, as
// libzorvan-usb may report them before anybody owns the new driver. It
// listens from the start, so that nothing it is handed escapes its record.
class GeneratorHearingEventsWhileConstructed : public TestGeneratorFX2 {
public:
  // The first burst comes before any stream start and the second between a start and a stop, so
  // the two must be recorded with different controllability. The removal adds no entry to the
  // record: six codes give five entries.
  static constexpr uint32_t reported[] = {
    AbstractHardwareGeneratorUSB::eventBurstDone, AbstractHardwareGeneratorFX2::eventStreamStarted,
    AbstractHardwareGeneratorUSB::eventBurstDone, AbstractHardwareGeneratorFX2::eventStreamStopped,
    AbstractHardwareGeneratorFX2::eventStreamStarted, AbstractHardwareUSB::eventDeviceRemoved};

  explicit GeneratorHearingEventsWhileConstructed(std::shared_ptr<FX2> fx2)
      : AbstractHardwareUSB(fx2->getUsbio()), TestGeneratorFX2(fx2) {
    eventSignal.connect([this](Event event, uint32_t) {
      std::lock_guard lock(recordMutex);
      record.push_back({event, isControllable()});
    });
    std::thread reporter([usbio = getUsbio()] {
      for (const uint32_t event : reported)
        usbio->deviceEvent(event);
    });
    // Joining here puts all six events before the end of the constructor, and so before open()
    // gets an owner for the driver.
    reporter.join();
  }
  // Tears down here already, because the handler uses the mutex and the record, which are gone by
  // the time the base destructor makes its own tearDown call.
  ~GeneratorHearingEventsWhileConstructed() override { tearDown(); }

  // False when the tasks queued on the loop before this call did not all
  // run within ten seconds.
  bool loopReachedHere() {
    // The posted task shares ownership of the gate, so it can still open it safely after a wait
    // that timed out and returned.
    auto reached = std::make_shared<Gate>();
    eventLoop.post([reached] { reached->open(); });
    return reached->waitFor(10s);
  }

  std::vector<ReportedEvent> reportedSoFar() {
    std::lock_guard lock(recordMutex);
    return record;
  }

private:
  std::mutex recordMutex;
  std::vector<ReportedEvent> record;
};

class HardwareBasesTest : public testing::Test {
protected:
  static constexpr uint16_t productId = 65;

  HardwareBasesTest() { host->plug(model); }

  template <typename Generator = TestGeneratorFX2>
  std::shared_ptr<Generator> open() {
    ListedUsbDevice listed(productId);
    // Throws because a gtest ASSERT can't be used in a function that returns a value.
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated device was never listed");
    auto fx2 = std::make_shared<FX2>(std::make_shared<USBIO>(listed.item()));
    auto generator = makeUsbHardware<Generator>(fx2);
    // Connected once the driver is complete, so the log lacks whatever was delivered before this
    // point.
    generator->eventSignal.connect([this](Event e, uint32_t) { log.add(e); });
    return generator;
  }

  std::shared_ptr<Fx2FirmwareModel> model =
    std::make_shared<Fx2FirmwareModel>(ZORVAN_USB_VENDOR_ID, productId);
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
  Recorder<Event> log;
};

TEST_F(HardwareBasesTest, ProductIdTable) {
  EXPECT_EQ(AbstractHardwareUSB::productIdFor(65), static_cast<ProductID>(18));
  EXPECT_EQ(AbstractHardwareUSB::productIdFor(9), static_cast<ProductID>(13));
  EXPECT_EQ(AbstractHardwareUSB::productIdFor(72), static_cast<ProductID>(40));
  EXPECT_EQ(AbstractHardwareUSB::productIdFor(10), ProductID::None);
  auto generator = open();
  EXPECT_EQ(generator->getInfo().productId, static_cast<ProductID>(18));
  EXPECT_EQ(generator->getInfo().version.getMajor(), 1);
}

TEST_F(HardwareBasesTest, UsbObjectIoCodes) {
  auto generator = open();
  uint8_t out[8] = {};
  // The length goes in as the room in the output buffer and comes back as the bytes written: code
  // 22 below is given 4 and answers 2.
  uint32_t length = 4;
  EXPECT_EQ(generator->io(0x40001, nullptr, 0, out, &length), IoResult::WrongInput);
  EXPECT_EQ(out[0], 0);
  length = 2;
  EXPECT_EQ(generator->io(0x40002, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(out[0] | out[1] << 8, productId);
  length = 4;
  EXPECT_EQ(generator->io(22, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(out[0] | out[1] << 8, 0x0100);
  // The code takes exactly one address byte: passing both is refused as wrong input, and a null
  // output buffer as wrong output. Only then do the two addresses tell an answering chip from a
  // silent one.
  const uint8_t address[2] = {0x50, 0x51};
  length = 4;
  EXPECT_EQ(generator->io(0x4000b, address, 2, out, &length), IoResult::WrongInput);
  EXPECT_EQ(generator->io(0x4000b, address, 1, nullptr, &length), IoResult::WrongOutput);
  // The EEPROM answers at 0x51; nobody at 0x50.
  EXPECT_EQ(generator->io(0x4000b, address + 1, 1, out, &length), IoResult::Done);
  EXPECT_EQ(generator->io(0x4000b, address, 1, out, &length), IoResult::Failed);
  length = 8;
  EXPECT_EQ(generator->io(0x5000001, nullptr, 0, out, &length), IoResult::Done);
  EXPECT_EQ(out[0], 1);
}

TEST_F(HardwareBasesTest, IdentificationRecord) {
  auto generator = open();
  uint8_t record[19] = {};
  record[2] = 0x34;
  record[3] = 0x12;
  const uint32_t serial = 123456;
  std::memcpy(record + 4, &serial, 4);
  // The year is stored low byte first: 2021 is 0x07E5, so the bytes are 0xE5 and 0x07. The date is
  // then packed as year * 65536 + month * 256 + day.
  record[14] = 2021 & 0xFF;
  record[15] = 2021 >> 8;
  record[16] = 3;
  record[18] = 9;
  generator->setInfoForTest(record, sizeof record);
  EXPECT_EQ(generator->getInfo().calibrationDate, 2021u * 65536 + 3 * 256 + 9);
  EXPECT_EQ(generator->getInfo().serialNumber, serial);
  EXPECT_EQ(generator->getInfo().evidValue, 0x1234u);
  // A short record is refused whole.
  record[18] = 10;
  try {
    // One byte short, with the day already changed to 10: had any of the record been taken over,
    // the date checked below could differ from the 9th.
    generator->setInfoForTest(record, 18);
    FAIL();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "Invalid size");
  }
  EXPECT_EQ(generator->getInfo().calibrationDate, 2021u * 65536 + 3 * 256 + 9);
}

TEST_F(HardwareBasesTest, StreamEventsSwitchControllabilityAndBurstsAndRemovalArrive) {
  auto generator = open();
  const auto& usbio = generator->getUsbio();
  usbio->deviceEvent(257);
  usbio->deviceEvent(258);
  // Repeating 258 changes nothing, so the log holds two controllability changes, not three, ahead
  // of the burst.
  usbio->deviceEvent(258);
  ASSERT_TRUE(generator->getController()->pipeOn());
  ASSERT_TRUE(model->sendEvent(7));
  ASSERT_TRUE(log.waitForCount(3));
  host->unplug();
  // Removal arrives on another thread and leaves no entry in the log, so the flag is polled, for
  // about ten seconds at most.
  for (int i = 0; i < 1000 && !generator->isRemoved(); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(generator->isRemoved());
  EXPECT_EQ(log.values(),
            (std::vector<Event>{Event::GeneratorControllableChanged,
                                Event::GeneratorControllableChanged,
                                Event::GeneratorBurstCompleted}));
  EXPECT_TRUE(generator->isControllable());
}

// Events queued before the driver is owned reach it, in order, once it is.
TEST_F(HardwareBasesTest, EventsReportedDuringConstructionReachTheDriver) {
  auto generator = open<GeneratorHearingEventsWhileConstructed>();
  // Passing the gate means that the tasks queued during construction have run, so the checks below
  // don't race with them.
  ASSERT_TRUE(generator->loopReachedHere());
  EXPECT_TRUE(generator->isRemoved());
  EXPECT_FALSE(generator->isControllable());
  const std::vector<ReportedEvent> expected = {
    {Event::GeneratorBurstCompleted, true},       {Event::GeneratorControllableChanged, false},
    {Event::GeneratorBurstCompleted, false},      {Event::GeneratorControllableChanged, true},
    {Event::GeneratorControllableChanged, false},
  };
  EXPECT_EQ(generator->reportedSoFar(), expected);
}

// The last owner lets go inside an event handler on the loop.
TEST_F(HardwareBasesTest, LastReleaseOnTheLoopEndsWithoutHang) {
  auto generator = open();
  std::shared_ptr<TestGeneratorFX2> owner = generator;
  generator.reset();
  std::mutex mutex;
  generator = nullptr;
  // A plain pointer, so that the handler's reset drops the last reference. It must not be used
  // after the event below, since the driver may be gone by then.
  auto* raw = owner.get();
  raw->eventSignal.connect([&](Event, uint32_t) {
    std::lock_guard lock(mutex);
    owner.reset();
  });
  raw->getUsbio()->deviceEvent(257);
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (!owner)
        break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The loop thread can't join itself, so a driver released there is destroyed elsewhere. Waiting
  // here keeps that destruction from running on into the fixture's own teardown.
  AbstractHardwareUSB::waitForDeferredDestructions();
  std::lock_guard lock(mutex);
  EXPECT_FALSE(owner);
}

}  // namespace
