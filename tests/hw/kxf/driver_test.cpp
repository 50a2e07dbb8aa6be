/*
 * Opens the simulated unit through the driver's own open function and checks what a user of the
 * oscilloscope then sees: identity, versions, object io and capabilities. The device data sets
 * limits and options, the model's table sets the maxima, and the capabilities are the combination
 * of both. Further tests follow the traffic of the construction and destruction and the results of
 * an open that fails.
 */
#include "hw/kxf/kxf_driver_fixture.h"

#include "devices/abstract_hardware_oscilloscope.h"
#include "hw/scope_rate_answers.h"
#include "models/kxf/capabilities_kxf.h"
#include "usb/kxf/device_model_kxf.h"
#include "usb/kxf/hardware_oscilloscope_kxf.h"
#include "usb/kxf/open_kxf.h"
#include "usb/open_errors.h"
#include "usbsim/fixtures.h"
#include "usbsim/model/fault_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Construction, identity and calibration; the measurement has its own
// tests.
class KxfDriverTest : public KxfDriverFixture {};

TEST_F(KxfDriverTest, CanonicalUnitOpens) {
  model->setBusyBeeVersion(2, {2, 0, 1, 0});
  ASSERT_EQ(openWith("kxf_canonical"), 0);
  const HardwareInfo& info = scope().getInfo();
  EXPECT_EQ(info.name, "Kalvix KXF");
  EXPECT_EQ(info.shortName, "KXF");
  EXPECT_EQ(info.nameSuffix, "-S");
  EXPECT_EQ(info.serialNumber, 52001u);
  EXPECT_EQ(info.calibrationDate, 0x07EA0C0Fu);
  EXPECT_EQ(versionNumbers(info.version), (std::array<uint16_t, 4>{1, 1, 8, 0}));
  EXPECT_EQ(info.fpgaWord1, 0x0034u);
  EXPECT_EQ(info.fpgaWord2, 0x5678u);
  ASSERT_EQ(info.componentVersions.size(), 5u);
  // The reprogrammed front end reports its new firmware.
  EXPECT_EQ(versionNumbers(info.componentVersions[2]), (std::array<uint16_t, 4>{2, 0, 2, 0}));
  // Five component versions of four 16-bit numbers each make 40 bytes.
  uint8_t versions[40] = {};
  uint32_t length = sizeof versions;
  EXPECT_EQ(scope().io(0x40004, nullptr, 0, versions, &length), IoResult::Done);
  // The controller's object io: its version into exactly 8 bytes, and
  // request 0xB1.
  uint16_t controllerVersion[4] = {};
  // The length is both the size of the buffer and a condition: four 16-bit numbers need exactly 8
  // bytes, and a call with 4 is refused as wrong input.
  length = 8;
  EXPECT_EQ(scope().io(0x4000002, nullptr, 0, reinterpret_cast<uint8_t*>(controllerVersion),
                       &length),
            IoResult::Done);
  EXPECT_EQ(controllerVersion[2], 8);
  length = 4;
  EXPECT_EQ(scope().io(0x4000002, nullptr, 0, reinterpret_cast<uint8_t*>(controllerVersion),
                       &length),
            IoResult::WrongInput);
  // The simulated unit counts these requests, so the difference shows that the io call sent
  // exactly one.
  const size_t b1 = model->b1Requests();
  EXPECT_EQ(scope().io(0x4000001, nullptr, 0, nullptr, nullptr), IoResult::Done);
  EXPECT_EQ(model->b1Requests(), b1 + 1);
  const uint8_t write[2] = {0x30, 29};
  EXPECT_EQ(scope().io(0x4000A, write, 2, nullptr, nullptr), IoResult::Done);
  // The same request with one byte instead of two is refused.
  EXPECT_EQ(scope().io(0x4000A, write, 1, nullptr, nullptr), IoResult::WrongInput);
  EXPECT_TRUE(scope().isInitialised());
  EXPECT_TRUE(scope().isCombinable());
  const auto& caps = scope().getCapabilities();
  EXPECT_EQ(caps.resolutions, (std::vector<uint8_t>{8, 12, 14, 16}));
  EXPECT_EQ(caps.recordLengthMax[MeasureMode::Block], 256000000u);
  ASSERT_EQ(caps.channels.size(), 4u);
  EXPECT_EQ(caps.channels[0].bandwidths, (std::vector<double>{20e6, 100e6, 250e6, 500e6}));
  EXPECT_TRUE(caps.channels[0].hasEarthLock);
  // Bit 4 of the couplings is present only for a channel whose device data holds a resistance
  // record.
  EXPECT_NE(caps.channels[1].couplings & (1u << 4), 0u);
  // 8 bit is limited by AMFM[0] in block mode.
  EXPECT_LE(caps.sampleRateMax[MeasureMode::Block][0], 5e9);
  // Settings left at their defaults do not start a measurement.
  EXPECT_FALSE(scope().start(OscilloscopeSettings{}, false));
}

// The numbers match the direct start-up of the chips: 14 clock start values and 18 records, then
// 20 converter start values and 12 writes for mode 5.
TEST_F(KxfDriverTest, ConstructionTranscript) {
  ASSERT_EQ(openWith("kxf_canonical"), 0);
  const auto clock = model->clockWrites();
  ASSERT_EQ(clock.size(), 14u + 18u);
  EXPECT_EQ(clock[14], (std::pair<uint16_t, uint8_t>{0x011, 244}));
  const auto entries = model->registerEntries();
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries[0], (std::pair<uint8_t, uint8_t>{8, 4}));
  const auto adc = model->adcWrites();
  ASSERT_EQ(adc.size(), 20u + 12u);
  EXPECT_EQ(adc[21], (std::pair<uint8_t, uint16_t>{0x31, 0x0008}));
  EXPECT_EQ(scope().getChips().getAdcMode(), 5u);
  // The start value of the threshold is not written again.
  const size_t writes = model->i2cWritesTo(0).size();
  EXPECT_TRUE(scope().setEarthLockThreshold(0, 0.0299));
  EXPECT_EQ(model->i2cWritesTo(0).size(), writes);
  // Both setters use the same cached threshold. The first call with 0.05 writes it and the second
  // finds it in place, so together they add one write.
  EXPECT_TRUE(scope().setEarthLockThreshold(0, 0.05));
  EXPECT_TRUE(scope().setEarthLockThresholdDirect(0, 0.05));
  EXPECT_EQ(model->i2cWritesTo(0).size(), writes + 1);
}

// Device data that cannot be parsed gives -1. Board version 1 does parse, but the driver does not
// open such a unit and returns 10003 instead.
TEST_F(KxfDriverTest, DeviceDataCases) {
  struct Case {
    const char* fixture;
    long result;
  } cases[] = {{"kxf_reso5", -1}, {"kxf_no_pcbv", -1}, {"kxf_pcbv0", -1}, {"kxf_pcbv1", 10003}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(openWith(c.fixture), c.result);
    // Releases the unit, so that the next case opens it afresh.
    hardware = {};
  }
}

TEST_F(KxfDriverTest, CapabilitiesFollowTheDeviceData) {
  ASSERT_EQ(openWith("kxf_reso12"), 0);
  EXPECT_EQ(scope().getCapabilities().resolutions, std::vector<uint8_t>{12});
  hardware = {};
  ASSERT_EQ(openWith("kxf_no_resistance"), 0);
  EXPECT_EQ(scope().getCapabilities().channels[1].couplings & (1u << 4), 0u);
  EXPECT_NE(scope().getCapabilities().channels[2].couplings & (1u << 4), 0u);
}

// Maximum sample rates and a stream data rate that state no rate (not a
// number, 0, below 0, infinite): the model's maxima hold, and the stream
// data rate is the one of device data without it.
TEST_F(KxfDriverTest, RateLimitsThatStateNoRateLeaveTheModelsMaxima) {
  ASSERT_EQ(openWith("kxf_unstated_rates"), 0);
  const auto& caps = scope().getCapabilities();
  // Built from the model's table alone, without the limits of the device data, as the reference
  // for the maxima.
  OscilloscopeCapabilities table;
  buildOscilloscopeCapabilitiesKXF(table, scope().getInfo());
  EXPECT_EQ(caps.resolutions, table.resolutions);
  EXPECT_EQ(caps.sampleRateMax[MeasureMode::Block], table.sampleRateMax[MeasureMode::Block]);
  // 2e8 bytes per second is the default for device data that states no stream rate; the model's
  // own maximum still wins if it is lower.
  EXPECT_EQ(caps.streamDataRateMax, std::min(table.streamDataRateMax, 2e8));
  ASSERT_EQ(caps.sampleRateMax[MeasureMode::Stream].size(), caps.resolutions.size());
  for (size_t i = 0; i < caps.resolutions.size(); ++i) {
    // Samples of up to 8 bits take one byte, longer ones two. At 2e8 bytes per second that allows
    // 2e8 samples at 8 bits but 1e8 at 12 bits.
    const double bytesPerSample = caps.resolutions[i] < 9 ? 1 : 2;
    EXPECT_EQ(caps.sampleRateMax[MeasureMode::Stream][i],
              std::min(table.sampleRateMax[MeasureMode::Stream][i],
                       caps.streamDataRateMax / bytesPerSample))
        << int{caps.resolutions[i]};
  }
  expectEveryRateAnswerIsARate(scope());
}

TEST_F(KxfDriverTest, LostAdcBlockFailsTheOpen) {
  // Only the second block that starts with 0x70 is lost, so the failure comes when the
  // construction is already under way.
  model->faults().add({.target = UsbSim::FaultRule::Target::Out, .endpoint = 0x01,
                       .firstByte = 0x70, .nth = 2});
  model->setEeprom(UsbSim::loadFixture("kxf_canonical"));
  EXPECT_THROW(openKXF(openUsbio(), getUSBDeviceModelKXF(), hardware), std::runtime_error);
  // The exception leaves no half-built oscilloscope behind for the caller.
  EXPECT_EQ(hardware.oscilloscope, nullptr);
}

TEST_F(KxfDriverTest, DestructionParksTheInstrumentAlsoAfterAnUnplug) {
  ASSERT_EQ(openWith("kxf_canonical"), 0);
  hardware = {};
  // The destruction may finish later than the assignment above, so the traffic can be read only
  // after this wait.
  AbstractHardwareUSB::waitForDeferredDestructions();
  EXPECT_EQ(model->i2cWritesTo(4).back(), (std::vector<uint8_t>{28, 0}));
  // Shutting down the chips ends with request 0xBD; the destruction of the driver goes on from
  // there and ends with 0xBA.
  EXPECT_EQ(model->transcript().controlRequests().back().setup.request, 0xBA);
  ASSERT_EQ(openWith("kxf_canonical"), 0);
  // The unit is open when it disappears, so the destruction below runs without a device and must
  // not throw.
  host->unplug();
  hardware = {};
}

}  // namespace
