/*
 * Emits the generator's events and notes, for each thread, the numbered burst whose end is being
 * emitted. Slots run inside the emitting call, so getEndingBurst can answer them from that note.
 */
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

namespace {

// The burst whose end the calling thread is emitting, and whose.
thread_local const AbstractHardwareGenerator* t_endingDriver = nullptr;
thread_local uint64_t t_endingBurst = 0;

}  // namespace

uint64_t AbstractHardwareGenerator::getEndingBurst() const {
  // Another driver's burst end on this thread reads as 0.
  return t_endingDriver == this ? t_endingBurst : 0;
}

void AbstractHardwareGenerator::eventBurstCompleted(uint64_t burst) {
  // Saved because a slot may cause another burst end on this thread; the outer one must read its
  // own number again afterwards.
  const AbstractHardwareGenerator* outerDriver = t_endingDriver;
  const uint64_t outerBurst = t_endingBurst;
  t_endingDriver = this;
  t_endingBurst = burst;
  eventBurstCompleted();
  t_endingDriver = outerDriver;
  t_endingBurst = outerBurst;
}

}  // namespace Zorvan
