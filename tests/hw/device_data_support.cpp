/*
 * Supplies the device-data tests with EEPROM contents: it runs a Python builder and reads back the
 * file it wrote, recognises the builders' sample tree by its chunks, and puts bytes into a
 * simulated controller. What buildDeviceData returns can go straight into controllerWith.
 */
#include "hw/device_data_support.h"

#include "support/python.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace Zorvan::Test {

std::vector<uint8_t> buildDeviceData(const std::string& builder, const std::string& arguments) {
  char path[] = "/tmp/zorvan-device-data-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  // mkstemp only reserves a unique name; the builder opens the path itself. The arguments are not
  // quoted, so they can hold several shell words.
  runCommand("cd " + shellQuoted(ZORVAN_INSTRUMENT_FIXTURE_SOURCES) + " && /usr/bin/python3 " + builder +
             " --out " + shellQuoted(path) + " " + arguments);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path);
  return bytes;
}

uint32_t sampleTreeSerial(const EepromIFF& data) {
  const IffChunk* root = data.getRoot();
  if (!root || root->getId() != makeIffId("EINS") || root->getChildCount() != 3) return 0;
  const IffChunk* serial = root->findChunk(makeIffId("SERN"));
  const IffChunk* date = root->findChunk(makeIffId("CALD"));
  const IffChunk* table = root->findList(IffChunk::kRiff, makeIffId("TABL"));
  if (!serial || serial->getDataSize() != 4 || !date || date->getDataSize() != 10 || !table) return 0;
  const IffChunk* gain = table->findChunk(makeIffId("GAIN"));
  if (!gain || gain->getDataSize() != 7 || std::memcmp(date->getData(), "2026-12-15", 10) != 0) return 0;
  uint32_t value;
  std::memcpy(&value, serial->getData(), 4);
  return value;
}

std::shared_ptr<MemoryController> controllerWith(const std::vector<uint8_t>& eeprom, ControllerFamily family) {
  auto controller = std::make_shared<MemoryController>(4096, family);
  // Longer contents are cut at 4096 bytes; shorter ones leave the rest as the controller made it.
  std::memcpy(controller->eeprom.data(), eeprom.data(), std::min<size_t>(eeprom.size(), 4096));
  return controller;
}

}  // namespace Zorvan::Test
