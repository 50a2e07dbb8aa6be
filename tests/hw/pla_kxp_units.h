#pragma once

// Device data of the PLA and the KXP as their fixture builders make them,
// changed per case.

#include "hw/built_device_data.h"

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
  return builtDeviceData("device_tree.eeprom(" + call + ")", changes);
}

}  // namespace Zorvan::Test
