#pragma once

// The periods the KXC generator computes itself, as unsigned 16-bit
// samples (0x8000 the zero level, 1 and 0xFFFF the extremes), and the
// shapes of what it sends with them.

#include <array>
#include <cstdint>
#include <span>

namespace Zorvan {

// A sine period; symmetries other than one half, and periods of 7 samples
// or fewer, take the asymmetric builder.
void sineWaveKXC(std::span<uint16_t> samples, double symmetry);
// Starts at the zero level rising and peaks at the symmetry.
void triangleWaveKXC(std::span<uint16_t> samples, double symmetry);
// High for the symmetry's part of n, then low. With a or b above 0 the
// swing shrinks by the larger of them (parts of full scale) at both ends
// and the first k samples after the rising (falling) edge overshoot by a
// (b).
void squareWaveKXC(uint16_t* samples, uint64_t n, uint64_t k, double symmetry, double a, double b);
// A unipolar pulse from the zero level to the top, rising over the leading
// and falling over the trailing edge (both in samples) and ending at
// endPosition; zero level from there on. Edges longer than the period are
// cut at its ends. Nothing for no samples or a negative or NaN edge.
void pulseWaveKXC(uint16_t* samples, uint64_t n, uint64_t endPosition, double leadingEdge,
                  double trailingEdge);
// Sample k becomes old sample (k + shift) mod n.
void rotateLeftKXC(std::span<uint16_t> samples, uint64_t shift);

// How many back-to-back copies of a period of n samples the waveform
// memory gets: a multiple of 4 samples, at least 1024 in all.
uint64_t uploadRepeatCountKXC(uint64_t n);

// The clock chip's tuning block for a converter clock, and the register
// and the three bytes that make the chip take it.
std::array<uint8_t, 23> clockBlockKXC(double clock);
constexpr uint8_t kClockTakeRegisterKXC = 63;
constexpr uint8_t kClockTakeSequenceKXC[] = {0x10, 0x00, 0x60};

}  // namespace Zorvan
