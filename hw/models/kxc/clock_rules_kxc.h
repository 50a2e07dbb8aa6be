#pragma once

// The KXC scope's clock and memory rules, shared by the driver and the twin
// so that a verified value is the value the driver programs.

#include <cstdint>

namespace Zorvan {

// ADC modes of the converter clock.
namespace AdcModeKXC {
constexpr uint32_t Interleaved = 1;  // 4e7 S/s from the 2e8 Hz clock
constexpr uint32_t Divided = 3;      // 1e8 Hz clock over a whole divider
}  // namespace AdcModeKXC

// The scope's sample memory, in words.
constexpr uint64_t kMemoryWordsKXC = 0x4000000;

// The whole divider nearest to clock / rate within 1 .. dividerMax. The
// quotient is limited before it is converted: an infinite one (a rate of 0)
// gives the largest divider, a NaN one the smallest.
uint32_t dividerOf(double clock, double rate, uint32_t dividerMax = 0xFFFFFFFF);

// The 8- and 12-bit rate grid below 1e8 S/s: the rate becomes the realised
// one and the ADC mode is returned. A rate not above 0 is not snapped.
uint32_t snapSampleRateKXC(double& sampleRate);

// Sample words the scope reserves for a record of samples plus extraSamples.
// singleChannel is false when exactly two channels share the memory, which
// doubles the words. std::out_of_range when the request exceeds the memory.
uint32_t recordLengthSamplesKXC(uint32_t samples, bool singleChannel, uint32_t extraSamples);

}  // namespace Zorvan
