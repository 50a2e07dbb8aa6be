#pragma once

#include <cstdint>
#include <string>

namespace Zorvan {

// A trigger input of an instrument, as its driver describes it.
struct TriggerInputDescriptor {
  uint32_t id = 0;
  std::string name;
  uint64_t kinds = 0;  // bit k: trigger kind k is supported
};

// A trigger output of an instrument, as its driver describes it.
struct TriggerOutputDescriptor {
  uint32_t id = 0;
  std::string name;
  uint64_t events = 0;  // bit e: output event e is supported
};

// The caller's choice for one trigger input; kept with the device's settings.
struct TriggerInputState {
  bool enabled = false;
  uint32_t kind = 15;  // 0 to 14, 15 for none
};

// The caller's choice for one trigger output; kept with the device's settings.
struct TriggerOutputState {
  bool enabled = false;
  uint32_t event = 6;  // 0 to 5, 6 for none
};

}  // namespace Zorvan
