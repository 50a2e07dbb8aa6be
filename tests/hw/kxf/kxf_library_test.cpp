// A KXF through the library's C interface on the in-process host.
#include "hw/kxf/kxf_library_fixture.h"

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

}  // namespace
