// The wireless trigger module's register traffic, seen at a modelled module:
// what is cached, what always reaches the module, the band and PHY rules,
// the latency arithmetic and the presence test.

#include "combined/wireless_trigger_module.h"
#include "hw/fakes/fake_wireless_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace Zorvan::Test {
namespace {

// Requests sent by the module under test pass through the shared scope and are answered and
// recorded by the model. The scope is declared first because both others are built from it.
struct ModuleBench {
  std::shared_ptr<FakeHardwareOscilloscope> scope =
      std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), fakeIdentity());
  FakeWirelessModule model{*scope};
  WirelessTriggerModule module{scope};

  size_t requestCount() const { return model.requests().size(); }
};

ModuleRequest written(uint8_t device, uint8_t reg, uint32_t value) {
  return {true, device, reg, value};
}
// Reads are recorded with value 0, so whole request lists can be compared, reads and writes
// together.
ModuleRequest readOf(uint8_t device, uint8_t reg) { return {false, device, reg, 0}; }

// Returns the message of the runtime error the call throws. The fixed text for a call that throws
// nothing makes a missing error show up as a mismatch, and an exception of another type passes
// through and fails the test.
std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no failure";
}

// The recorded requests are cleared between arrange and act, so check sees only the traffic of
// act. What arrange left in the module's cache and in the model's registers stays.
struct TrafficCase {
  const char* name;
  std::function<void(ModuleBench&)> arrange;
  std::function<void(ModuleBench&)> act;
  std::function<void(ModuleBench&)> check;
};

void leaveAsIs(ModuleBench&) {}

const TrafficCase kTrafficCases[] = {
    {"RepeatedCachedWriteSendsOneRequest", leaveAsIs,
     [](ModuleBench& b) {
       b.module.writeMcuRegister(kModuleMcu54, 1, 433'475'000);
       b.module.writeMcuRegister(kModuleMcu54, 1, 433'475'000);
     },
     [](ModuleBench& b) {
       EXPECT_EQ(b.model.requests(),
                 (std::vector<ModuleRequest>{written(kModuleMcu54, 1, 433'475'000)}));
     }},
    {"FailedMcuRequestEmptiesTheCache",
     [](ModuleBench& b) { b.module.writeMcuRegister(kModuleMcu54, 1, 433'475'000); },
     [](ModuleBench& b) {
       // The failing request goes to the other controller, yet it must drop what is cached for 54
       // too: the write below repeats a value already sent and has to go out again.
       b.model.failDevice(kModuleMcu55, 0);
       EXPECT_EQ(failureOf([&] { b.module.readMcuRegister(kModuleMcu55, 0); }),
                 "Failed to read MCU register");
       b.model.clearFaults();
       b.model.clearRequests();
       b.module.writeMcuRegister(kModuleMcu54, 1, 433'475'000);
     },
     [](ModuleBench& b) {
       EXPECT_EQ(b.model.requests(),
                 (std::vector<ModuleRequest>{written(kModuleMcu54, 1, 433'475'000)}));
     }},
    {"FailedWriteEmptiesTheCacheWithItsMessage",
     [](ModuleBench& b) { b.module.writeMcuRegister(kModuleMcu54, 2, 7); },
     [](ModuleBench& b) {
       // A failed write has the same effect as a failed read: the repeated 7 to controller 54 is
       // sent once more.
       b.model.failDevice(kModuleMcu55);
       EXPECT_EQ(failureOf([&] { b.module.writeMcuRegister(kModuleMcu55, 2, 7); }),
                 "Failed to write MCU register");
       b.model.clearFaults();
       b.model.clearRequests();
       b.module.writeMcuRegister(kModuleMcu54, 2, 7);
     },
     [](ModuleBench& b) { EXPECT_EQ(b.requestCount(), 1u); }},
    {"FpgaFailureKeepsTheCache",
     [](ModuleBench& b) { b.module.writeMcuRegister(kModuleMcu54, 2, 7); },
     [](ModuleBench& b) {
       // Device 56 is outside the controllers' cache, so its failure leaves the cached 7 valid and
       // the repeated write sends nothing.
       b.model.failDevice(56);
       EXPECT_EQ(failureOf([&] { b.module.readFpgaRegister(4, 1); }),
                 "Failed to read FPGA register");
       b.model.clearRequests();
       b.module.writeMcuRegister(kModuleMcu54, 2, 7);
     },
     [](ModuleBench& b) { EXPECT_EQ(b.requestCount(), 0u); }},
    {"UncachedRegisterAlwaysWritten", leaveAsIs,
     [](ModuleBench& b) {
       // A start is a command and not a setting, so a repeat with the same value must still reach
       // the module.
       b.module.sendStart();
       b.module.sendStart();
     },
     [](ModuleBench& b) { EXPECT_EQ(b.model.writesTo(kModuleMcu54, 4), 2u); }},
    {"ChannelFourWritesNothing", [](ModuleBench& b) { b.module.getBand(); },
     [](ModuleBench& b) {
       b.model.clearRequests();
       // The band was already read in arrange, so a count of zero is not disturbed by a band read.
       b.module.setChannel(4);
     },
     [](ModuleBench& b) { EXPECT_EQ(b.requestCount(), 0u); }},
    {"ChannelOnBand1WritesBothControllers", [](ModuleBench& b) { b.model.setBandByte(1); },
     [](ModuleBench& b) { b.module.setChannel(3); },
     [](ModuleBench& b) {
       // The band decides the frequency, so it is read first; channel 3 of band 1 is 869.5 MHz,
       // and both controllers must get the same value.
       EXPECT_EQ(b.model.requests(),
                 (std::vector<ModuleRequest>{readOf(56, 15), written(kModuleMcu54, 1, 869'500'000),
                                             written(kModuleMcu55, 1, 869'500'000)}));
     }},
    {"ChannelOnBand2", [](ModuleBench& b) { b.model.setBandByte(0); },
     [](ModuleBench& b) { b.module.setChannel(2); },
     [](ModuleBench& b) { EXPECT_EQ(b.model.mcuRegister(kModuleMcu55, 1), 904'300'000u); }},
    {"Band3GivesBand0AndPhy8OnBothControllersOnce", [](ModuleBench& b) { b.model.setBandByte(3); },
     [](ModuleBench& b) {
       // Band byte 3 stands for band 0, and learning it also sets PHY 8 on both controllers. The
       // second call is answered from the stored band and causes no traffic.
       EXPECT_EQ(b.module.getBand(), 0u);
       EXPECT_EQ(b.module.getBand(), 0u);
     },
     [](ModuleBench& b) {
       EXPECT_EQ(b.model.requests(),
                 (std::vector<ModuleRequest>{readOf(56, 15), written(kModuleMcu54, 3, 8),
                                             written(kModuleMcu55, 3, 8)}));
     }},
    {"Phy5RefusedOnBand1", [](ModuleBench& b) { b.model.setBandByte(1); },
     [](ModuleBench& b) {
       // The refusal has to come before any write, so register 3 stays untouched.
       EXPECT_EQ(failureOf([&] { b.module.setPhy(5); }), "Phy not available");
     },
     [](ModuleBench& b) { EXPECT_EQ(b.model.writesTo(kModuleMcu54, 3), 0u); }},
    {"Phy4RefusedOnBand0", [](ModuleBench& b) { b.model.setBandByte(3); },
     [](ModuleBench& b) {
       // Finding out the band for this check already writes PHY 8 once; the refused PHY 4 must not
       // add a second write.
       EXPECT_EQ(failureOf([&] { b.module.setPhy(4); }), "Phy not available");
     },
     // Only the band's own PHY 8.
     [](ModuleBench& b) { EXPECT_EQ(b.model.writesTo(kModuleMcu54, 3), 1u); }},
    {"InvalidBandByteKeepsBandEmpty", [](ModuleBench& b) { b.model.setBandByte(2); },
     [](ModuleBench& b) {
       // A byte of 2 raises an error and is not stored as the band, so the next call reads the
       // module again and finds band 1.
       EXPECT_EQ(failureOf([&] { b.module.getBand(); }), "Invalid");
       b.model.setBandByte(1);
       EXPECT_EQ(b.module.getBand(), 1u);
     },
     leaveAsIs},
    {"LatencyWithValidStatus",
     [](ModuleBench& b) {
       // The PHY is taken from register 3 of controller 54 and selects the fixed delay: 100'500
       // ticks at 100.5 MHz are 1 ms, plus 0.2963 ms for PHY 2.
       b.model.setMcuRegister(kModuleMcu54, 3, 2);
       b.model.setLatency(100'500, 2);
     },
     [](ModuleBench& b) { EXPECT_NEAR(b.module.readTriggerLatency(), 0.0012963, 1e-12); },
     leaveAsIs},
    {"LatencyWithStatus1IsZero",
     [](ModuleBench& b) {
       // Without a valid status the result is 0 as a whole; not even the fixed delay of the PHY is
       // returned.
       b.model.setMcuRegister(kModuleMcu54, 3, 2);
       b.model.setLatency(100'500, 1);
     },
     [](ModuleBench& b) { EXPECT_EQ(b.module.readTriggerLatency(), 0.0); }, leaveAsIs},
    {"LatencyCheckAtTheLimit",
     [](ModuleBench& b) {
       // The limit itself still passes: 30'150 ticks are 300 microseconds at 100.5 MHz, and the
       // next case fails with one tick more.
       b.model.setMcuRegister(kModuleMcu54, 3, 4);
       b.model.setLatencyCheck(30'150, 2);
     },
     [](ModuleBench& b) { EXPECT_TRUE(b.module.isTriggerLatencyValid()); }, leaveAsIs},
    {"LatencyCheckPastTheLimit",
     [](ModuleBench& b) {
       b.model.setMcuRegister(kModuleMcu54, 3, 4);
       b.model.setLatencyCheck(30'151, 2);
     },
     [](ModuleBench& b) { EXPECT_FALSE(b.module.isTriggerLatencyValid()); }, leaveAsIs},
    {"LatencyCheckWithInvalidStatus",
     [](ModuleBench& b) {
       // A count of 0 would pass by its size, so here the status alone makes the check fail.
       b.model.setMcuRegister(kModuleMcu54, 3, 4);
       b.model.setLatencyCheck(0, 1);
     },
     [](ModuleBench& b) { EXPECT_FALSE(b.module.isTriggerLatencyValid()); }, leaveAsIs},
    {"Phy9PassesOnlyCountZero", [](ModuleBench& b) { b.model.setMcuRegister(kModuleMcu54, 3, 9); },
     [](ModuleBench& b) {
       // PHY 9 leaves no tolerance: 0 passes and 1 already fails. The second answer also shows
       // that the check is read anew at each call.
       b.model.setLatencyCheck(0, 2);
       EXPECT_TRUE(b.module.isTriggerLatencyValid());
       b.model.setLatencyCheck(1, 2);
       EXPECT_FALSE(b.module.isTriggerLatencyValid());
     },
     leaveAsIs},
    {"MasterRoleTraffic", leaveAsIs,
     [](ModuleBench& b) {
       // Each role is set twice, to show which of its writes are cached. The role update in
       // register 14 goes out every time, and so does a 1 in register 5, while a repeated 0 there
       // and a repeated value in register 13 are held back.
       b.module.setMasterRole(false);
       b.module.setMasterRole(false);
       b.module.setMasterRole(true);
       b.module.setMasterRole(true);
     },
     [](ModuleBench& b) {
       EXPECT_EQ(b.model.requests(),
                 (std::vector<ModuleRequest>{
                     written(kModuleMcu54, 5, 0), written(kModuleMcu55, 13, 1),
                     written(kModuleMcu55, 14, 1),
                     written(kModuleMcu55, 14, 1),  // repeated "not master": only the update
                     written(kModuleMcu54, 5, 1), written(kModuleMcu55, 13, 0),
                     written(kModuleMcu55, 14, 1),
                     written(kModuleMcu54, 5, 1), written(kModuleMcu55, 14, 1)}));
     }},
    {"ReceiverModeAndNetworkId", leaveAsIs,
     [](ModuleBench& b) {
       b.module.setReceiverMode(false);
       b.module.setReceiverMode(true);
       b.module.setNetworkId(0x12345);
       b.module.setCombinationSerial(10'000'123);
     },
     [](ModuleBench& b) {
       // The last call wins: receiver mode true leaves 0 in register 9. For the network identifier
       // only equality is checked, since both controllers must hold the same value.
       EXPECT_EQ(b.model.mcuRegister(kModuleMcu55, 9), 0u);
       EXPECT_EQ(b.model.mcuRegister(kModuleMcu54, 15), b.model.mcuRegister(kModuleMcu55, 15));
       EXPECT_EQ(b.model.mcuRegister(kModuleMcu55, 2), 10'000'123u);
     }},
    {"SignalLevelIsSigned", [](ModuleBench& b) { b.model.setSignalLevel(-71); },
     [](ModuleBench& b) {
       // Registers carry unsigned 32-bit values, so the level has to be turned back into a signed
       // number. Calling twice shows that each query reaches the module.
       EXPECT_EQ(b.module.readSignalLevel(), -71);
       EXPECT_EQ(b.module.readSignalLevel(), -71);
     },
     [](ModuleBench& b) { EXPECT_EQ(b.requestCount(), 2u); /* register 6 is never cached */ }},
    {"ShortReadFails", [](ModuleBench& b) { b.model.setShortReads(true); },
     [](ModuleBench& b) {
       // An answer shorter than asked for counts as a failed read on both paths, so no partly
       // filled value is returned.
       EXPECT_EQ(failureOf([&] { b.module.readMarkTicks(); }), "Failed to read FPGA register");
       EXPECT_EQ(failureOf([&] { b.module.readSignalLevel(); }), "Failed to read MCU register");
     },
     leaveAsIs},
    {"UnsupportedCodesFail", [](ModuleBench& b) { b.model.setCodesUnsupported(true); },
     [](ModuleBench& b) {
       // A scope that does not support the transfer codes must lead to an error; a start that
       // never reached the module may not pass silently.
       EXPECT_EQ(failureOf([&] { b.module.sendStart(); }), "Failed to write MCU register");
     },
     leaveAsIs},
};

class WirelessModuleTraffic : public testing::TestWithParam<TrafficCase> {};

TEST_P(WirelessModuleTraffic, Holds) {
  ModuleBench bench;
  GetParam().arrange(bench);
  // Must stand between arrange and act, as the expected request lists leave out the traffic of the
  // preparation.
  bench.model.clearRequests();
  GetParam().act(bench);
  GetParam().check(bench);
}

// The names become part of the test names, so googletest needs them unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WirelessModuleTraffic, testing::ValuesIn(kTrafficCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct PresenceCase {
  const char* name;
  uint32_t mcu54;
  uint32_t mcu55;
  uint8_t bandByte;
  bool unsupported;
  bool present;
  // Expected for absent modules too: mismatched identifications with band byte 0 still report band
  // 2.
  uint32_t band;
};

// A module counts as present when both controllers identify alike, as 0 or as 3; a mix of the two
// or a pair of 1 is refused. Band bytes 1, 3 and 0 give bands 1, 0 and 2. Byte 2 and unsupported
// codes end in absent with band 0.
const PresenceCase kPresenceCases[] = {
    {"BothZero", 0, 0, 1, false, true, 1},
    {"BothThree", 3, 3, 3, false, true, 0},
    {"ZeroAndThree", 0, 3, 0, false, false, 2},
    {"BothOne", 1, 1, 1, false, false, 1},
    {"BandByte2", 0, 0, 2, false, false, 0},
    {"CodesAnswered2", 0, 0, 1, true, false, 0},
};

class WirelessModulePresence : public testing::TestWithParam<PresenceCase> {};

TEST_P(WirelessModulePresence, Reads) {
  const PresenceCase& c = GetParam();
  auto scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), fakeIdentity());
  FakeWirelessModule model(*scope);
  model.setIdentification(c.mcu54, c.mcu55);
  model.setBandByte(c.bandByte);
  model.setCodesUnsupported(c.unsupported);
  // Detection works on the bare scope, before any module object exists, and reports failures in
  // its result: an exception here would fail the cases with byte 2 and with unsupported codes.
  const WirelessTriggerModuleInfo info = detectWirelessTriggerModule(*scope);
  EXPECT_EQ(info.present, c.present);
  EXPECT_EQ(info.band, c.band);
}

INSTANTIATE_TEST_SUITE_P(Cases, WirelessModulePresence, testing::ValuesIn(kPresenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Zorvan::Test
