/*
 * Thin forwarders that let templated synthesis code reach a C library whose function names carry
 * the sample type. The type of the data pointer picks the overload, and the arguments and the int
 * result pass through unchanged. Nothing is stored here: the phase of a waveform lives in a
 * variable of the caller and is handed over by pointer. The three overloads of a group must keep
 * one parameter order, or a template that calls them fails to compile or swaps values for one
 * sample type.
 */
#pragma once
// The libzorvan-m kernels that demo synthesis calls, one overload per sample
// type, so that the synthesis is written once for uint8, uint16 and float32.

#include <zorvan/m.h>

#include <cstdint>

namespace Zorvan::DemoKernels {

// The value converts to the sample type at the call, before the library sees it: an int 300 passed
// with uint8_t data arrives as 300 - 256 = 44. Callers therefore clamp and round first.
inline int set(uint8_t* data, uint64_t count, uint8_t value) {
  return zorvan_m_set_u8(data, count, value);
}
inline int set(uint16_t* data, uint64_t count, uint16_t value) {
  return zorvan_m_set_u16(data, count, value);
}
inline int set(float* data, uint64_t count, float value) {
  return zorvan_m_set_f32(data, count, value);
}

// The amplitude and centre are doubles for integer samples too, so a wave can be centred between
// two codes. For those types the caller gives both in raw codes, the same unit as min and max.
inline int cosine(uint8_t* data, uint64_t count, double* phase, double samplesPerCycle,
                  double amplitude, double centre, double symmetry, uint8_t min, uint8_t max) {
  return zorvan_m_waveform_cosine_u8(data, count, phase, samplesPerCycle, amplitude, centre,
                                     symmetry, min, max);
}
inline int cosine(uint16_t* data, uint64_t count, double* phase, double samplesPerCycle,
                  double amplitude, double centre, double symmetry, uint16_t min, uint16_t max) {
  return zorvan_m_waveform_cosine_u16(data, count, phase, samplesPerCycle, amplitude, centre,
                                      symmetry, min, max);
}
inline int cosine(float* data, uint64_t count, double* phase, double samplesPerCycle,
                  double amplitude, double centre, double symmetry, float min, float max) {
  return zorvan_m_waveform_cosine_f32(data, count, phase, samplesPerCycle, amplitude, centre,
                                      symmetry, min, max);
}

// Takes the parameters of cosine in the same order, so a caller can compute them once and choose
// the shape by name.
inline int triangle(uint8_t* data, uint64_t count, double* phase, double samplesPerCycle,
                    double amplitude, double centre, double symmetry, uint8_t min, uint8_t max) {
  return zorvan_m_waveform_triangle_u8(data, count, phase, samplesPerCycle, amplitude, centre,
                                       symmetry, min, max);
}
inline int triangle(uint16_t* data, uint64_t count, double* phase, double samplesPerCycle,
                    double amplitude, double centre, double symmetry, uint16_t min, uint16_t max) {
  return zorvan_m_waveform_triangle_u16(data, count, phase, samplesPerCycle, amplitude, centre,
                                        symmetry, min, max);
}
inline int triangle(float* data, uint64_t count, double* phase, double samplesPerCycle,
                    double amplitude, double centre, double symmetry, float min, float max) {
  return zorvan_m_waveform_triangle_f32(data, count, phase, samplesPerCycle, amplitude, centre,
                                        symmetry, min, max);
}

// Unlike the other waves, samplesPerCycle comes first and phase follows the levels. There are no
// bounds: low and high are finished samples that the caller has already clamped.
inline int square(uint8_t* data, uint64_t count, double samplesPerCycle, uint8_t low,
                  uint8_t high, double* phase, double duty) {
  return zorvan_m_waveform_square_u8(data, count, samplesPerCycle, low, high, phase, duty);
}
inline int square(uint16_t* data, uint64_t count, double samplesPerCycle, uint16_t low,
                  uint16_t high, double* phase, double duty) {
  return zorvan_m_waveform_square_u16(data, count, samplesPerCycle, low, high, phase, duty);
}
inline int square(float* data, uint64_t count, double samplesPerCycle, float low, float high,
                  double* phase, double duty) {
  return zorvan_m_waveform_square_f32(data, count, samplesPerCycle, low, high, phase, duty);
}

// The amplitude has the sample type, so for integers a fraction is lost at the call: 0.5 becomes
// 0.
inline int addNoise(uint8_t* data, uint64_t count, uint8_t amplitude, uint8_t min, uint8_t max,
                    const uint32_t* seed) {
  return zorvan_m_add_noise_u8(data, count, amplitude, min, max, seed);
}
inline int addNoise(uint16_t* data, uint64_t count, uint16_t amplitude, uint16_t min,
                    uint16_t max, const uint32_t* seed) {
  return zorvan_m_add_noise_u16(data, count, amplitude, min, max, seed);
}
inline int addNoise(float* data, uint64_t count, float amplitude, float min, float max,
                    const uint32_t* seed) {
  return zorvan_m_add_noise_f32(data, count, amplitude, min, max, seed);
}

}  // namespace Zorvan::DemoKernels
