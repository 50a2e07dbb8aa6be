#pragma once

// Device data as the fixture builders of tests/instruments/fixtures make
// them, built while a test runs for data that no fixture holds.

#include "support/child_process.h"
#include "support/python.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zorvan::Test {

// Lower-case hex of the bytes, as the builders take chunk data.
inline std::string hexText(const void* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// A Python expression over the builders' modules that gives the bytes; it
// sees its JSON input (one line) as c.
struct DeviceDataRecipe {
  std::string expression;
  std::string input = "{}";
};

// The bytes of each recipe, from one run of Python.
inline std::vector<std::vector<uint8_t>> builtDeviceData(
    const std::vector<DeviceDataRecipe>& recipes) {
  std::string lines;
  for (const DeviceDataRecipe& recipe : recipes)
    lines += recipe.expression + "\t" + recipe.input + "\n";
  const std::string hex = runPython(
    "import json, sys\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
      "')\nimport device_tree, fx3_image, kxa, kxb, kxc, kxf, kxp, pla\n"
      "for line in sys.stdin:\n"
      "  expression, c = line.rstrip('\\n').split('\\t')\n"
      "  c = json.loads(c)\n"
      "  print(eval(expression).hex())\n",
    lines);
  std::vector<std::vector<uint8_t>> images(1);
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == '\n') {
      images.emplace_back();
      ++i;
      continue;
    }
    images.back().push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  images.pop_back();
  if (images.size() != recipes.size())
    throw std::runtime_error("the builders gave " + std::to_string(images.size()) + " of " +
                             std::to_string(recipes.size()) + " device data");
  return images;
}

inline std::vector<uint8_t> builtDeviceData(const std::string& expression,
                                            const std::string& input = "{}") {
  return builtDeviceData(std::vector<DeviceDataRecipe>{{expression, input}}).front();
}

}  // namespace Zorvan::Test
