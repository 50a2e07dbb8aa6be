// A KXF through the library's C interface on the in-process host.
#include "hw/kxf/kxf_library_fixture.h"
#include "hw/usb_test_helpers.h"

#include <zorvan/usb.h>

#include <atomic>
#include <chrono>

using namespace Zorvan::Test;

namespace {

class KxfLibraryTest : public KxfLibraryWorld {
protected:
  KxfLibraryTest() : KxfLibraryWorld("inprocess") {}
};

TEST_F(KxfLibraryTest, ColdInstrumentOpensWithItsIdentity) {
  coldInstrumentOpensWithItsIdentity(true);
}

TEST_F(KxfLibraryTest, ForeignSignatureIsAnInvalidEeprom) {
  foreignSignatureIsAnInvalidEeprom(true);
}

TEST_F(KxfLibraryTest, TriggeredTwoChannelBlock) { triggeredTwoChannelBlock(); }

TEST_F(KxfLibraryTest, ShortStream) { shortStream(); }

TEST_F(KxfLibraryTest, OldFirmwareComesBackAfterRequestB1) {
  oldFirmwareComesBackAfterRequestB1();
}

// The caller's callback below, on the driver's thread.
struct HeldDelivery {
  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* self = static_cast<HeldDelivery*>(data);
    if (event != 2 || self->delivering.exchange(true))
      return;
    eventually([&] { return self->finalising.load(); }, std::chrono::seconds(30));
    // Held until libzorvan-usb has stopped; a fini that waits for this
    // delivery never gets there, and the bound lets it go on.
    eventually(
      [] { return zorvan_usb_close(nullptr) == ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED; },
      std::chrono::seconds(1));
  }

  std::atomic<bool> delivering{false};
  std::atomic<bool> finalising{false};
};

// A measurement event reaches the caller's callback on the driver's own
// thread, and the delivery holds the scope while the callback runs. When
// the caller closes the scope meanwhile and the last fini runs, the
// delivery is the last owner: the fini must wait for it, or the scope is
// destroyed only after libzorvan-usb has stopped, which refuses its close
// and leaves the instrument open.
TEST_F(KxfLibraryTest, AScopeAnEventDeliveryHoldsWhileTheLastFiniRunsIsStillClosed) {
  HeldDelivery held;
  uint32_t scope = 0;
  ASSERT_NO_FATAL_FAILURE(openWarmScope(scope));
  zorvan_hw_object_set_event_callback(scope, &HeldDelivery::onEvent, &held);
  ASSERT_NO_FATAL_FAILURE(measureTwoChannelBlock(scope));
  ASSERT_TRUE(eventually([&] { return held.delivering.load(); }, std::chrono::seconds(30)))
    << "no data ready was delivered within 30 s";
  zorvan_hw_object_close(scope);
  held.finalising.store(true);
  zorvan_hw_fini();
  EXPECT_FALSE(host->claimed()) << "the instrument was left open";
}

}  // namespace
