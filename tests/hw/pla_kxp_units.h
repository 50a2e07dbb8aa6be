#pragma once

// Device data of the PLA and the KXP as their fixture builders make them,
// changed per case.

#include "support/child_process.h"
#include "support/python.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zorvan::Test {

// The EEPROM image a builder makes: module "pla" (layout 19 or 65) or
// "kxp", with changes as JSON of device_tree's form.
inline std::vector<uint8_t> builtUnit(const std::string& module, int layout,
                                      const std::string& changes = "{}") {
  const std::string call = module == "pla" ? "pla.tree(" + std::to_string(layout) + ", changes=c)"
                                           : "kxp.tree(changes=c)";
  const std::string hex = runPython(
    "import json, sys\nsys.path.insert(0, '" + testDataPath("instruments/fixtures") +
      "')\nimport device_tree, pla, kxp\nc = json.loads(sys.stdin.read())\n"
      "print(device_tree.eeprom(" + call + ").hex())\n",
    changes);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace Zorvan::Test
