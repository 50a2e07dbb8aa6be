#pragma once

// A Generator over the scriptable fake driver, with the driver kept at hand
// to script it and read its log.

#include "devices/generator.h"
#include "devices/generator_numbering.h"
#include "hw/fakes/fake_hardware_generator.h"

#include <memory>
#include <string>
#include <vector>

namespace Zorvan::Test {

struct GeneratorUnderTest {
  std::shared_ptr<FakeHardwareGenerator> driver;
  std::shared_ptr<Generator> generator;
};

inline GeneratorUnderTest makeGenerator(const GeneratorCapabilities& capabilities =
                                            fakeGeneratorCapabilities(),
                                        bool controllable = true) {
  GeneratorUnderTest made;
  made.driver = std::make_shared<FakeHardwareGenerator>(capabilities);
  made.driver->setControllable(controllable);
  made.generator = AbstractDevice::create<Generator>(made.driver);
  return made;
}

// The fake with every signal type, a pulse with edge times, all twelve modes
// and three amplitude ranges.
inline GeneratorCapabilities fullGeneratorCapabilities() {
  GeneratorCapabilities capabilities = fakeGeneratorCapabilities();
  capabilities.signalTypes = 0x7F;
  capabilities.phaseSignalTypes = 0x67;
  capabilities.edgeTimeSignalTypes = 1u << SignalType::Pulse;
  capabilities.modes = 0xFFF;
  capabilities.amplitudeRanges = {0.2, 2, 12};
  capabilities.frequencyModes = {1, 1, 1, 0, 1, 3, 1};
  capabilities.widthMin = 20e-9;
  capabilities.edgeTimeMin = 5e-9;
  return capabilities;
}

// The names of the driver operations called since the log was last cleared.
inline std::vector<std::string> operations(const FakeHardwareGenerator& driver) {
  std::vector<std::string> names;
  for (const FakeHardwareGenerator::Call& call : driver.calls())
    names.push_back(call.operation);
  return names;
}

}  // namespace Zorvan::Test
