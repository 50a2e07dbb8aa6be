#include "devices/abstract_hardware_generator.h"

#include "devices/abstract_hardware_generator_verify.h"

namespace Zorvan {

AbstractHardwareGenerator::AbstractHardwareGenerator() {
  verify = std::make_shared<AbstractHardwareGeneratorVerify>(capabilities);
}

AbstractHardwareGenerator::~AbstractHardwareGenerator() = default;

void AbstractHardwareGenerator::setControllable(bool on) {
  if (controllable.exchange(on) != on)
    eventSignal(Event::GeneratorControllableChanged, 0);
}

void AbstractHardwareGenerator::eventBurstCompleted() {
  eventSignal(Event::GeneratorBurstCompleted, 0);
}

}  // namespace Zorvan
