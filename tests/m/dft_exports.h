#pragma once
// The DFT exports of one precision under one name, for tests typed over
// float and double (the DFT benchmark uses it too).

#include <zorvan/m.h>

#include <cstdint>

namespace Zorvan::Test {

// The two DFT back ends, chosen through the FFTW options.
enum class Backend { Eigen, Fftw };

// The bins of the real DFT of n samples.
inline uint64_t binsOf(uint64_t n) { return n / 2 + 1; }

template <typename T>
struct DftExports;

template <>
struct DftExports<float> {
  static constexpr int fftwOption = ZORVAN_M_OPTION_FFTW3F;
  static constexpr auto dft = zorvan_m_dft_f32;
  static constexpr auto divn = zorvan_m_dft_divn_f32;
  static constexpr auto createForward = zorvan_m_dft_plan_create_r2c_1d_f32;
  static constexpr auto executeForward = zorvan_m_dft_plan_execute_r2c_1d_f32;
  static constexpr auto executeDivn = zorvan_m_dft_plan_execute_r2c_1d_divn_f32;
  static constexpr auto idft = zorvan_m_idft_f32;
  static constexpr auto createInverse = zorvan_m_idft_plan_create_c2r_1d_f32;
  static constexpr auto executeInverse = zorvan_m_idft_plan_execute_c2r_1d_f32;
};

template <>
struct DftExports<double> {
  static constexpr int fftwOption = ZORVAN_M_OPTION_FFTW3;
  static constexpr auto dft = zorvan_m_dft_f64;
  static constexpr auto divn = zorvan_m_dft_divn_f64;
  static constexpr auto createForward = zorvan_m_dft_plan_create_r2c_1d_f64;
  static constexpr auto executeForward = zorvan_m_dft_plan_execute_r2c_1d_f64;
  static constexpr auto executeDivn = zorvan_m_dft_plan_execute_r2c_1d_divn_f64;
  static constexpr auto idft = zorvan_m_idft_f64;
  static constexpr auto createInverse = zorvan_m_idft_plan_create_c2r_1d_f64;
  static constexpr auto executeInverse = zorvan_m_idft_plan_execute_c2r_1d_f64;
};

}  // namespace Zorvan::Test
