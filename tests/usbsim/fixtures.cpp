#include "usbsim/fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace Zorvan::Test::UsbSim {

std::vector<uint8_t> loadFixture(const std::string& name) {
  const std::string path = std::string(ZORVAN_INSTRUMENT_FIXTURE_DIR) + "/" + name + ".eeprom";
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("no instrument fixture " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace Zorvan::Test::UsbSim
