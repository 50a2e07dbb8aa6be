/*
 * Reads the fixture files of simulated instruments from the directory fixed at build time, the
 * device data as raw bytes and the fields file beside it as a map.
 */
#include "usbsim/fixtures.h"

#include <fstream>
#include <iterator>
#include <string>
#include <stdexcept>

namespace Zorvan::Test::UsbSim {

std::string fixturePath(const std::string& name) {
  return std::string(ZORVAN_INSTRUMENT_FIXTURE_DIR) + "/" + name + ".eeprom";
}

std::vector<uint8_t> loadFixture(const std::string& name) {
  const std::string path = fixturePath(name);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("no instrument fixture " + path);
  // Stream buffer iterators take the bytes unformatted; formatted reading would skip those that
  // look like white space.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> loadFixtureFields(const std::string& name) {
  const std::string path = fixturePath(name) + ".fields";
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("no instrument fixture fields " + path);
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(in, line)) {
    // Only the first space separates, so "name A 12" gives the value "A 12". Lines without a space
    // are skipped, and a repeated key keeps its last value.
    const auto space = line.find(' ');
    if (space != std::string::npos)
      fields[line.substr(0, space)] = line.substr(space + 1);
  }
  return fields;
}

}  // namespace Zorvan::Test::UsbSim
