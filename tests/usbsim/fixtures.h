#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zorvan::Test::UsbSim {

// The device data the build made for a simulated instrument
// (tests/instruments/fixtures); throws std::runtime_error when there is no
// fixture of that name.
std::vector<uint8_t> loadFixture(const std::string& name);

// Where the fixture of that name is (it may not exist).
std::string fixturePath(const std::string& name);

// The "key value" lines a builder wrote beside the fixture (<name>.eeprom.fields):
// what a reader of the device data must find. Throws like loadFixture.
std::map<std::string, std::string> loadFixtureFields(const std::string& name);

}  // namespace Zorvan::Test::UsbSim
