/*
 * Plugs a model unit into a test world, opens it through the driver and lets a test compare what
 * it asked for with the commands the model received. openUnit comes first: it stores the model
 * that startOnce dereferences and TearDown checks. kxpOf gives the driver object that startOnce
 * takes.
 */
#pragma once

// A KXP on the in-process host for the driver tests: the fixture, the
// private parameter record as object I/O takes it, and stream settings.

#include "hw/pla_kxp_world.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Zorvan::Test {

struct PrivateRecord {
  float levels[4];
  uint8_t p16;
  uint16_t p18;
  float pg, ph, pi, pj;

  std::vector<uint8_t> bytes() const {
    // Byte 17 stays zero, as p18 starts at the even offset 18, low byte first: 0x0102 is stored as
    // 02 01.
    std::vector<uint8_t> b(36, 0);
    std::memcpy(b.data(), levels, 16);
    b[16] = p16;
    b[18] = static_cast<uint8_t>(p18);
    b[19] = static_cast<uint8_t>(p18 >> 8);
    std::memcpy(b.data() + 20, &pg, 4);
    std::memcpy(b.data() + 24, &ph, 4);
    std::memcpy(b.data() + 28, &pi, 4);
    std::memcpy(b.data() + 32, &pj, 4);
    return b;
  }
  std::string json() const {
    std::ostringstream o;
    // Nine significant digits let any finite float survive the trip through text.
    o.precision(9);
    // p16 is widened to int because a stream would print a uint8_t as a character.
    o << R"({"levels": [)" << levels[0] << ", " << levels[1] << ", " << levels[2] << ", "
      << levels[3] << R"(], "p16": )" << int{p16} << R"(, "p18": )" << p18 << R"(, "pg": )" << pg
      << R"(, "ph": )" << ph << R"(, "pi": )" << pi << R"(, "pj": )" << pj << "}";
    return o.str();
  }
};

inline OscilloscopeSettings kxpSettings(double rate, uint64_t range, uint64_t length = 1024) {
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Stream;
  s.resolution = 16;
  s.sampleRate = rate;
  s.recordLength = length;
  s.channels.resize(1);
  s.channels[0].enabled = true;
  s.channels[0].coupling = 0;
  s.channels[0].rangeIndex = range;
  return s;
}

// Null when the oscilloscope is absent or of another type, so callers check before use.
inline std::shared_ptr<HardwareOscilloscopeKXP> kxpOf(const AbstractDeviceListItem::Hardware& h) {
  return std::dynamic_pointer_cast<HardwareOscilloscopeKXP>(h.oscilloscope);
}

class KxpTest : public testing::Test {
protected:
  AbstractDeviceListItem::Hardware openUnit(const std::string& changes = "{}") {
    model = world.plugKxp(builtUnit("kxp", 0, changes));
    return world.openKxp();
  }
  void TearDown() override {
    // A test that never opened a unit has nothing to unplug.
    if (model)
      world.unplug();
  }
  // One start; answers the command the model received.
  std::vector<uint8_t> startOnce(HardwareOscilloscopeKXP& kxp, const OscilloscopeSettings& s) {
    // Counting first keeps an older command from passing as this start's: 3 before and 3 after
    // gives an empty result.
    const size_t before = model->measurementCommands().size();
    EXPECT_TRUE(kxp.start(s, false));
    EXPECT_TRUE(kxp.stop());
    const auto commands = model->measurementCommands();
    return commands.size() > before ? commands.back() : std::vector<uint8_t>{};
  }

  PlaKxpWorld world;
  std::shared_ptr<Instruments::KxpModel> model;
};

}  // namespace Zorvan::Test
