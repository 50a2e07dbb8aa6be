#pragma once

// One function type per kind, so that a catalogue of models (the demo
// instruments, the drivers) keeps every model's builder and twin in a table.

#include "devices/abstract_hardware_generator_verify.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "devices/generator_capabilities.h"
#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// Fills a record that the hardware base made (zeroed, one channel record per
// channel); never adds or removes channels.
using OscilloscopeCapabilitiesBuilder = void (*)(OscilloscopeCapabilities&, const HardwareInfo&);
using GeneratorCapabilitiesBuilder = void (*)(GeneratorCapabilities&, const HardwareInfo&);

// The twin keeps a reference to the record, which must outlive it.
using OscilloscopeVerifyFactory = std::shared_ptr<AbstractHardwareOscilloscopeVerify> (*)(
    const OscilloscopeCapabilities&, uint32_t productId);
using GeneratorVerifyFactory =
    std::shared_ptr<AbstractHardwareGeneratorVerify> (*)(const GeneratorCapabilities&);

}  // namespace Zorvan
