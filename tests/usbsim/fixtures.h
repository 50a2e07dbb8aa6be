#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zorvan::Test::UsbSim {

// The device data the build made for a simulated instrument
// (tests/instruments/fixtures); throws std::runtime_error when there is no
// fixture of that name.
std::vector<uint8_t> loadFixture(const std::string& name);

}  // namespace Zorvan::Test::UsbSim
