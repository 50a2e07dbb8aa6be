#pragma once

#include "devices/abstract_hardware_generator.h"
#include "devices/generator_settings.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace Zorvan::Simulators {

// A shared demo generator: its driver, the settings that the instrument
// connections have sent so far, and the tap that keeps the settings each
// hook or start received. One per instrument, shared by every connection
// that opened its generator.
struct ServedGenerator {
  explicit ServedGenerator(std::shared_ptr<AbstractHardwareGenerator> hardware)
      : driver(std::move(hardware)) {
    const GeneratorCapabilities& record = driver->getCapabilities();
    settings.triggerInputs.resize(record.triggerInputs.size());
    settings.triggerOutputs.resize(record.triggerOutputs.size());
  }

  const std::shared_ptr<AbstractHardwareGenerator> driver;
  // Held while a request changes the settings and calls the driver.
  std::mutex mutex;
  GeneratorSettings settings;
  std::optional<GeneratorSettings> tap;
  // The driver's events, relayed to the connections; cut first.
  boost::signals2::scoped_connection events;
};

}  // namespace Zorvan::Simulators
