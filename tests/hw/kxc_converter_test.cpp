/*
 * Checks the converter's control messages and readings on a modelled device: a KxcWorld supplies
 * the controller, a driver function is called on it, and the test then looks at what the model
 * received or returns. The set-up messages are compared as hex text with a Python script that gets
 * one mode-and-mask line per message, so both sides must keep the same order. Each test builds its
 * own world, so a refusal set in the model stays within that test.
 */
#include "hw/kxc_world.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxc/converter_kxc.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

std::string hexBytes(const std::vector<uint8_t>& bytes) {
  std::ostringstream out;
  out << std::hex;
  // The cast to int prints a number instead of a character, and the added 0 keeps two digits per
  // byte: 0x0A gives 0a.
  for (uint8_t b : bytes)
    out << (b < 16 ? "0" : "") << int(b);
  return out.str();
}

// The set-up message on the wire for every mode, with and without the
// third channel, against the message built in Python from its table.
TEST(KxcConverter, AdcSetupMessagesMatchTheOracle) {
  KxcWorld world;
  auto controller = world.openController();
  std::string actual;
  std::string requests;
  for (uint32_t mode = 0; mode < 4; ++mode)
    for (uint8_t mask : {0, 1, 3, 4, 7}) {
      sendAdcSetup(*controller, mode, mask);
      actual += hexBytes(world.model.firmware()->spiWrites(2).back()) + "\n";
      requests += std::to_string(mode) + " " + std::to_string(mask) + "\n";
    }
  std::ifstream script(testDataPath("hw/kxc_adc_setup_oracle.py"));
  std::stringstream text;
  text << script.rdbuf();
  const std::string expected = runPython(text.str(), requests);
  EXPECT_EQ(actual, expected);
  const auto decoded = world.model.converterWrites().front();
  ASSERT_EQ(decoded.size(), 10u);
  EXPECT_EQ(decoded[1].reg, 0x31);
  EXPECT_EQ(decoded[1].value, 0x0001);
}

TEST(KxcConverter, SpiTriplesAreBoundedAndRefusalsReported) {
  KxcWorld world;
  auto controller = world.openController();
  const std::vector<SpiTriple> twenty(20, SpiTriple{0x12, 0x3456});
  EXPECT_TRUE(writeSpiTriples(*controller, twenty));
  const auto decoded = world.model.converterWrites().back();
  ASSERT_EQ(decoded.size(), 20u);
  EXPECT_EQ(decoded[19].reg, 0x12);
  EXPECT_EQ(decoded[19].value, 0x3456);
  const std::vector<SpiTriple> twentyOne(21, SpiTriple{0x12, 0x3456});
  EXPECT_FALSE(writeSpiTriples(*controller, twentyOne));
  world.model.firmware()->setSpiStatus(1);
  EXPECT_THROW(sendAdcSetup(*controller, 0, 0), std::runtime_error);
  // The SPI status is still 1 here, yet mode 4 gives out_of_range and not the transfer's
  // runtime_error, so the mode is checked before the status counts.
  EXPECT_THROW(sendAdcSetup(*controller, 4, 0), std::out_of_range);
}

TEST(KxcConverter, Temperature) {
  KxcWorld world;
  auto controller = world.openController();
  // These are whole multiples of 1/256 and exact as floats, so plain equality works.
  for (double celsius : {25.0, -12.5, 0.00390625, 85.25}) {
    world.model.setTemperature(celsius);
    EXPECT_EQ(readTemperature(*controller), static_cast<float>(celsius));
  }
}

TEST(KxcConverter, OhmSourceCalibration) {
  KxcWorld world;
  auto controller = world.openController();
  // Each word goes out high byte first behind 0xF3: 0x0102 becomes 1, 2.
  EXPECT_TRUE(sendOhmSourceCalibration(*controller, {0x0102, 0x0304, 0x0506, 0x0708, 0x090A}));
  ASSERT_EQ(world.model.ohmSourceBlocks().size(), 1u);
  EXPECT_EQ(world.model.ohmSourceBlocks()[0],
            (std::vector<uint8_t>{0xF3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  world.model.setOhmSourceResult(1);
  EXPECT_FALSE(sendOhmSourceCalibration(*controller, {}));
}

}  // namespace
