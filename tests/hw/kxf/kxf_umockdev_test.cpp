// A KXF through the library's C interface on the umockdev bus: the real
// libusb, re-enumeration by hot-plug. Each transfer costs far more here than
// in process (libusb's event thread polls the simulated node, which always
// looks ready, and the preload library serialises every ioctl), so the
// BusyBee update, some 13,000 transfers, runs in process (and here only on
// demand).
#include "hw/kxf/kxf_library_fixture.h"

using namespace Zorvan::Test;

namespace {

class KxfUmockdevTest : public KxfLibraryWorld {
protected:
  KxfUmockdevTest() : KxfLibraryWorld("umockdev") {}
};

TEST_F(KxfUmockdevTest, ColdInstrumentOpensWithItsIdentity) {
  coldInstrumentOpensWithItsIdentity(false);
}

TEST_F(KxfUmockdevTest, ForeignSignatureIsAnInvalidEeprom) {
  foreignSignatureIsAnInvalidEeprom(false);
}

TEST_F(KxfUmockdevTest, TriggeredTwoChannelBlock) { triggeredTwoChannelBlock(); }

TEST_F(KxfUmockdevTest, ShortStream) { shortStream(); }

TEST_F(KxfUmockdevTest, OldFirmwareComesBackAfterRequestB1) {
  oldFirmwareComesBackAfterRequestB1();
}

// Slow and costly: a BusyBee programmed over the real libusb, about 30 s of
// two threads busy in the preload library on a loaded machine. Its own test
// entry runs it; the prefix keeps it out of this program's other run.
TEST_F(KxfUmockdevTest, DISABLED_ColdInstrumentWithAnOutdatedBusyBeeOpens) {
  coldInstrumentOpensWithItsIdentity(true, std::chrono::seconds(240));
}

}  // namespace
