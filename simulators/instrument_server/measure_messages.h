#pragma once

#include <cstdint>

namespace Zorvan::Simulators::MeasureMessage {

// The event messages of a shared oscilloscope's measurement.
constexpr uint32_t InstrumentEvent = 0x300;
constexpr uint32_t DataFormat = 0x40E;
constexpr uint32_t DataOverflow = 0x40F;
constexpr uint32_t Triggered = 0x415;
constexpr uint32_t StreamData = 0x416;
constexpr uint32_t LinkTestResults = 0x418;

}  // namespace Zorvan::Simulators::MeasureMessage
