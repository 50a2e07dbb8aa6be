#pragma once

#include "models/model_factories.h"

#include <zorvan/hw.h>

#include <cstdint>

namespace Zorvan {

// What a demo instrument of one model is built from: the real model's
// rules, so that it accepts and reports settings as that model does.
struct DemoModel {
  uint32_t productId;
  const char* name;
  const char* shortName;
  const char* nameSuffix;
  uint16_t channelCount;
  OscilloscopeCapabilitiesBuilder buildOscilloscopeCapabilities;
  OscilloscopeVerifyFactory makeOscilloscopeVerify;
  // Low byte: simulates a battery; high byte: answer of object io 0x50001.
  uint16_t constructionWord;
  // Both empty for a model without a generator.
  GeneratorCapabilitiesBuilder buildGeneratorCapabilities;
  GeneratorVerifyFactory makeGeneratorVerify;
  bool generatorHasBattery;
};

// The model of a product id, or none for an id that has no demo.
const DemoModel* find_demo_model(uint32_t productId);

// The catalogue handed to callers, in the order of the models, ended by a
// record of zeros.
const zorvan_hw_demo_info* demo_catalogue();

}  // namespace Zorvan
