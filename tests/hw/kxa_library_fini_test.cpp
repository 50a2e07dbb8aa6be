// The last zorvan_hw_fini on a driver's thread: a data-ready callback that
// finalises the library itself, or one that is inside an export while
// another thread finalises. Every device is closed before libzorvan-usb
// stops (the real libusb would leak it and keep it taken), and the next
// init lists the unit and opens it again.
#include "hw/scope_data_ready.h"
#include "hw/usb_listed_device.h"
#include "instruments/kxa/kxa_model.h"
#include "support/gate.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace Zorvan::Test;
using Zorvan::Test::Instruments::KxaModel;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kDataReady = 2;
constexpr uint8_t kStartCommand = 0x05;
// A callback, a driver start or a library teardown on a loaded machine.
constexpr auto kBound = 30s;

enum class LastFini { InTheCallback, OnAnotherThreadDuringAStartInTheCallback };

struct FiniCase {
  const char* name;
  LastFini where;
};

void PrintTo(const FiniCase& finiCase, std::ostream* out) { *out << finiCase.name; }

class KxaLastFiniOnTheDriverThread : public testing::TestWithParam<FiniCase> {
protected:
  KxaLastFiniOnTheDriverThread()
      : kxa(std::make_shared<KxaModel>(UsbSim::loadFixture("kxa_unit"))) {
    host->plug(kxa);
    // The start command of the callback's restart waits until the other
    // thread has finalised: the restart then holds the library's last
    // reference.
    const auto start = kxa->command(kStartCommand);
    kxa->setCommand(kStartCommand, [this, start](const std::vector<uint8_t>& block) {
      if (holdNextStart.exchange(false)) {
        startHeld.open();
        finalised.waitFor(kBound);
      }
      return start(block);
    });
  }
  ~KxaLastFiniOnTheDriverThread() override {
    while (zorvan_hw_is_initialized())
      zorvan_hw_fini();
  }

  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* self = static_cast<KxaLastFiniOnTheDriverThread*>(data);
    if (event != kDataReady || self->called.exchange(true))
      return;
    if (self->GetParam().where == LastFini::InTheCallback) {
      zorvan_hw_fini();
    } else {
      self->holdNextStart = true;
      zorvan_hw_oscilloscope_start(self->scope);
    }
    self->returning.open();
  }

  // The unit listed and opened, its callback set; false when it was not.
  bool openScope() {
    if (updateUntilListed(1) != 1)
      return false;
    const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
    scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    zorvan_hw_object_close(item);
    return scope != 0;
  }

  const std::unique_ptr<UsbSim::InProcessHost> host = std::make_unique<UsbSim::InProcessHost>();
  std::shared_ptr<KxaModel> kxa;
  uint32_t scope = 0;
  std::atomic<bool> called{false};
  std::atomic<bool> holdNextStart{false};
  Gate startHeld;
  Gate finalised;
  Gate returning;
};

TEST_P(KxaLastFiniOnTheDriverThread, TheNextInitListsAndOpensTheUnit) {
  zorvan_hw_init();
  ASSERT_TRUE(openScope()) << zorvan_hw_get_last_status_str();
  zorvan_hw_object_set_event_callback(scope, &KxaLastFiniOnTheDriverThread::onEvent, this);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  if (GetParam().where == LastFini::OnAnotherThreadDuringAStartInTheCallback) {
    ASSERT_TRUE(startHeld.waitFor(kBound)) << "the callback's restart never reached the unit";
    zorvan_hw_fini();
    finalised.open();
  }
  ASSERT_TRUE(returning.waitFor(kBound)) << "the callback did not return";
  EXPECT_FALSE(zorvan_hw_is_initialized());

  zorvan_hw_init();
  ASSERT_TRUE(openScope()) << "the unit stayed taken: " << zorvan_hw_get_last_status_str();
  zorvan_hw_object_close(scope);
  zorvan_hw_fini();
  EXPECT_EQ(host->claimedAtStop(), 0u) << "libzorvan-usb stopped while the unit was open";
}

INSTANTIATE_TEST_SUITE_P(
  Finis, KxaLastFiniOnTheDriverThread,
  testing::Values(FiniCase{"InTheCallback", LastFini::InTheCallback},
                  FiniCase{"OnAnotherThreadDuringAStartInTheCallback",
                           LastFini::OnAnotherThreadDuringAStartInTheCallback}),
  [](const testing::TestParamInfo<FiniCase>& info) { return std::string(info.param.name); });

}  // namespace
