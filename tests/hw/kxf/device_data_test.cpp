/*
 * Checks how the signed device image of a unit is turned into its device data. An image is loaded,
 * its signature is verified to get a tree of chunks, and the tree is parsed; some tests change a
 * chunk in between. The cases divide into data that has a default, data that is passed on as
 * stated, and data without which the unit has no calibration, reported as ENoCalibration.
 */
#include "devices/abstract_hardware.h"
#include "usb/fx3/fx3.h"
#include "usb/kxf/kxf_device_data.h"
#include "usbsim/fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

// Turns the missing calibration into an empty result, so that the tests can treat it as an
// ordinary outcome. Other exceptions pass through and fail the test.
std::optional<KxfDeviceData> parseFixture(const std::string& variant) {
  const auto image = Zorvan::Test::UsbSim::loadFixture("kxf_" + variant);
  const auto tree = FX3::verifySignedImage(image.data(), static_cast<uint32_t>(image.size()));
  EXPECT_NE(tree, nullptr) << variant;
  try {
    return parseKxfDeviceData(*tree);
  } catch (const AbstractHardware::ENoCalibration&) {
    return std::nullopt;
  }
}

TEST(KxfDeviceData, CanonicalUnit) {
  const auto data = parseFixture("canonical");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->serialNumber, 52001u);
  EXPECT_EQ(data->calibrationDate, 0x07EA0C0Fu);
  EXPECT_EQ(data->evid, 5u);
  EXPECT_EQ(data->ewar, 3);
  EXPECT_EQ(data->nameSuffix, "-S");
  EXPECT_EQ(data->pcbVersion, 0x00020003u);
  EXPECT_EQ(data->resolutions, (std::vector<uint8_t>{8, 12, 14, 16}));
  EXPECT_TRUE(data->ehss);
  EXPECT_EQ(data->maxSampleRates[5], 312.5e6);
  EXPECT_EQ(data->branchGains[1], 32);
  // The offsets are a flat list, and its length is checked as a whole.
  EXPECT_EQ(data->offsets.size(), 1350u);
  EXPECT_EQ(data->resistanceKind, 1);
  for (const auto& channel : data->channels) {
    EXPECT_TRUE(channel.resistance);
    EXPECT_TRUE(channel.earthLock);
    EXPECT_EQ(channel.bandwidths[3], 500e6f);
  }
  EXPECT_EQ(data->channels[3].resistanceRecord[12], 103);
}

// A missing list of resolutions gives the full set and a missing or short evid gives 2, but an
// unsupported resolution or a board version that is missing or 0 refuses the unit. The resistance
// belongs to a single channel, so losing one leaves the others in place.
TEST(KxfDeviceData, Variants) {
  struct Case {
    const char* variant;
    bool parses;
    std::function<void(const KxfDeviceData&)> check;
  } cases[] = {
    {"no_reso", true,
     [](const auto& d) { EXPECT_EQ(d.resolutions, (std::vector<uint8_t>{8, 12, 14, 16})); }},
    {"reso12", true, [](const auto& d) { EXPECT_EQ(d.resolutions, std::vector<uint8_t>{12}); }},
    {"reso5", false, nullptr},
    {"no_pcbv", false, nullptr},
    {"pcbv0", false, nullptr},
    {"pcbv1", true, [](const auto& d) { EXPECT_EQ(d.pcbVersion, 1u); }},
    {"evid_short", true, [](const auto& d) { EXPECT_EQ(d.evid, 2u); }},
    {"no_evid", true, [](const auto& d) { EXPECT_EQ(d.evid, 2u); }},
    {"num7", true, [](const auto& d) { EXPECT_TRUE(d.channels[3].resistance); }},
    {"no_resistance", true,
     [](const auto& d) {
       EXPECT_FALSE(d.channels[1].resistance);
       EXPECT_TRUE(d.channels[2].resistance);
     }},
    {"repeated_num", true, [](const auto& d) { EXPECT_FALSE(d.channels[2].resistance); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const auto data = parseFixture(c.variant);
    // Stops before the check, because the refused variants have no data to look at and no check
    // function.
    ASSERT_EQ(data.has_value(), c.parses);
    if (data && c.check)
      c.check(*data);
  }
}

// A chunk of doubles with one of them replaced.
std::function<void(IffChunk&)> withDouble(uint32_t id, size_t index, double value) {
  // The bytes are copied, changed and set again under the same id, so the length stays the same.
  // Index 5 covers bytes 40 to 47. The chunk has to exist and hold at least index + 1 doubles.
  return [=](IffChunk& escp) {
    const IffChunk* chunk = escp.findChunk(id);
    std::vector<uint8_t> bytes(chunk->getData(), chunk->getData() + chunk->getDataSize());
    std::memcpy(bytes.data() + 8 * index, &value, sizeof value);
    escp.setChunk(id, bytes.data(), static_cast<uint32_t>(bytes.size()));
  };
}

// Rate limits that are not finite and above 0 state no rate: the unit
// opens. A stream data rate that states none is the default of device data
// without it; the maximum sample rates stay as stated, for the driver to
// pass over.
TEST(KxfDeviceData, RateLimitsThatStateNoRateAreNoFault) {
  const uint32_t amfm = makeIffId("AMFM");
  const uint32_t drms = makeIffId("DRMS");
  // NaN is not equal to itself, so its case needs isnan() where the others compare directly.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(IffChunk& escp)> spoil;
    std::function<void(const KxfDeviceData&)> check;
  } cases[] = {
    {"AMFM[0] of -1", withDouble(amfm, 0, -1),
     [](const auto& d) { EXPECT_EQ(d.maxSampleRates[0], -1); }},
    {"AMFM[5] of 0", withDouble(amfm, 5, 0),
     [](const auto& d) { EXPECT_EQ(d.maxSampleRates[5], 0); }},
    {"AMFM[2] NaN", withDouble(amfm, 2, nan),
     [](const auto& d) { EXPECT_TRUE(std::isnan(d.maxSampleRates[2])); }},
    {"AMFM[1] infinite", withDouble(amfm, 1, inf),
     [=](const auto& d) { EXPECT_EQ(d.maxSampleRates[1], inf); }},
    {"DRMS of -1", withDouble(drms, 0, -1),
     [](const auto& d) { EXPECT_EQ(d.maxStreamDataRate, KxfDeviceData{}.maxStreamDataRate); }},
    {"DRMS of 0", withDouble(drms, 0, 0),
     [](const auto& d) { EXPECT_EQ(d.maxStreamDataRate, KxfDeviceData{}.maxStreamDataRate); }},
    {"DRMS NaN", withDouble(drms, 0, nan),
     [](const auto& d) { EXPECT_EQ(d.maxStreamDataRate, KxfDeviceData{}.maxStreamDataRate); }},
    {"DRMS infinite", withDouble(drms, 0, inf),
     [](const auto& d) { EXPECT_EQ(d.maxStreamDataRate, KxfDeviceData{}.maxStreamDataRate); }},
  };
  // The image is loaded once, but each case verifies it again and gets a fresh tree. Otherwise a
  // spoiled chunk would carry over into the next case.
  const auto image = Zorvan::Test::UsbSim::loadFixture("kxf_canonical");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = FX3::verifySignedImage(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_NE(tree, nullptr);
    c.spoil(*tree->getRoot()->findList(IffChunk::kRiff, makeIffId("ESCP")));
    try {
      c.check(parseKxfDeviceData(*tree));
    } catch (const AbstractHardware::ENoCalibration&) {
      // Records the failure and goes on, so that one refused case does not hide the results of
      // those after it.
      ADD_FAILURE() << "no calibration";
    }
  }
}

// Each case damages one part, and any of them has to refuse the unit. Lengths must be right in
// both directions: 40 bytes of AMFM are only five doubles, one short of the rate at index 5, and a
// BRGA that is too long is refused as well.
TEST(KxfDeviceData, ShortAndMissingParts) {
  struct Case {
    const char* name;
    std::function<void(IffChunk& escp)> spoil;
  } cases[] = {
    {"short AMFM", [](IffChunk& e) { e.setChunk(makeIffId("AMFM"), nullptr, 40); }},
    {"long BRGA", [](IffChunk& e) { e.setChunk(makeIffId("BRGA"), nullptr, 121); }},
    {"no EOFF", [](IffChunk& e) { e.removeChunk(makeIffId("EOFF")); }},
    {"short ECHB",
     [](IffChunk& e) {
       // The channel parts sit one level deeper, in an ECHN list. Damaging the one that findList()
       // returns is enough to refuse the whole unit.
       e.findList(IffChunk::kRiff, makeIffId("ECHN"))->setChunk(makeIffId("ECHB"), nullptr, 12);
     }},
    {"short EOHM",
     [](IffChunk& e) {
       e.findList(IffChunk::kRiff, makeIffId("ECHN"))->setChunk(makeIffId("EOHM"), nullptr, 67);
     }},
    {"no ECHS",
     [](IffChunk& e) {
       e.findList(IffChunk::kRiff, makeIffId("ECHN"))->removeChunk(makeIffId("ECHS"));
     }},
  };
  const auto image = Zorvan::Test::UsbSim::loadFixture("kxf_canonical");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = FX3::verifySignedImage(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_NE(tree, nullptr);
    c.spoil(*tree->getRoot()->findList(IffChunk::kRiff, makeIffId("ESCP")));
    EXPECT_THROW(parseKxfDeviceData(*tree), AbstractHardware::ENoCalibration);
  }
  // A tree without any content is refused with the same exception as a damaged one.
  EXPECT_THROW(parseKxfDeviceData(EepromIFF()), AbstractHardware::ENoCalibration);
}

}  // namespace
