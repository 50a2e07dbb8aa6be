#pragma once

// Device data of the PLA and the KXP as their fixture builders make them,
// changed per case.

#include "hw/built_device_data.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace Zorvan::Test {

// The EEPROM image a builder makes: module "pla" (layout 19 or 65) or
// "kxp", with changes as JSON of device_tree's form. The builders are
// deterministic and each run starts Python, which costs a loaded machine
// seconds: a program builds each image once.
inline std::vector<uint8_t> builtUnit(const std::string& module, int layout,
                                      const std::string& changes = "{}") {
  static std::mutex mutex;
  static std::map<std::tuple<std::string, int, std::string>, std::vector<uint8_t>> built;
  const std::lock_guard lock(mutex);
  const auto key = std::make_tuple(module, module == "pla" ? layout : 0, changes);
  if (const auto found = built.find(key); found != built.end())
    return found->second;
  const std::string call = module == "pla" ? "pla.tree(" + std::to_string(layout) + ", changes=c)"
                                           : "kxp.tree(changes=c)";
  return built[key] = builtDeviceData("device_tree.eeprom(" + call + ")", changes);
}

}  // namespace Zorvan::Test
