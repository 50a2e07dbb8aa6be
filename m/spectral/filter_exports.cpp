// The filter-state exports. Every failure, memory exhaustion included, ends
// in -1 with nothing stored: a design leaves the caller's pointer alone and a
// getter writes none of its outputs.
#include "c_interface.h"
#include "spectral/filter_state.h"
#include "spectral/iir_design.h"

#include <zorvan/m.h>

#include <cmath>
#include <memory>
#include <optional>

namespace Zorvan::M {
namespace {

// The new state belongs to a unique_ptr while design runs, so an exception frees it. release()
// hands ownership to the caller only after design has returned; zorvan_m_filter_state_destroy ends
// it.
template <typename Design>
int32_t createState(zorvan_m_filter_state** state, Design design) {
  if (state == nullptr)
    return ZORVAN_M_STATUS_NULLPTR;
  return guardedFailure([&] {
    auto created = std::make_unique<_zorvan_m_filter_state>();
    design(*created);
    *state = created.release();
    return ZORVAN_M_STATUS_SUCCESS;
  });
}

// Stores zeros, poles and gain alone; the tf and sos slots stay empty until a getter or execute
// first needs them. bandType is the caller's raw number, and designIirZpk rejects one it does not
// know.
int32_t designZpk(zorvan_m_filter_state** state, IirKind kind, uint32_t bandType, uint8_t order,
                  double fs, double f1, double f2, std::optional<double> rp,
                  std::optional<double> rs) {
  return createState(state, [&](_zorvan_m_filter_state& created) {
    created.zpk.store(std::make_shared<const FilterState::IIR::ZPK>(
        designIirZpk(static_cast<uint32_t>(kind), bandType, order, fs, f1, f2, rp, rs)));
  });
}

// Turns a bandwidth in the unit of f0 into a quality factor: f0 = 50 and bandwidth = 2 give Q =
// 25. A bandwidth of 0 leaves Q infinite or NaN, which designNotchPeak rejects.
int32_t designTf(zorvan_m_filter_state** state, NotchPeak type, double fs, double f0,
                 double bandwidth) {
  return createState(state, [&](_zorvan_m_filter_state& created) {
    created.tf.store(
        std::make_shared<const FilterState::IIR::TF>(designNotchPeak(f0, f0 / bandwidth, fs, type)));
  });
}

// Builds the section filter on the first call and keeps it in the state, so that the delay line
// carries over from one block to the next. An empty block may pass null buffers, yet it still
// creates the executor and so fixes the sample type.
template <typename T>
int32_t execute(const T* in, T* out, uint64_t n, zorvan_m_filter_state* state) {
  if (state == nullptr || (n > 0 && (in == nullptr || out == nullptr)))
    return ZORVAN_M_STATUS_NULLPTR;
  return guardedFailure([&]() -> int32_t {
    using Executor = Filter::IIR::AbstractFilterIIR<T>;
    if (!state->executor) {
      const auto sos = getSosForm(*state);
      if (!sos)
        return ZORVAN_M_STATUS_FAILED;
      // The reset comes before the executor enters the state: if either step throws,
      // state->executor stays null and the next call starts over.
      auto created = std::make_unique<def::FitlerIIRSOS<T>>(sos->sections);
      created->resetDelayLine(state->initialiseFromFirstSample);
      state->executor = std::move(created);
    }
    // Rebuilding for the other precision would silently lose the delay line.
    auto* executor = dynamic_cast<Executor*>(state->executor.get());
    // A state first run with float samples fails here for double ones, and the other way round;
    // each precision needs a state of its own.
    if (executor == nullptr)
      return ZORVAN_M_STATUS_INVALID_PLAN;
    return executor->execute(in, out, n);
  });
}

}  // namespace
}  // namespace Zorvan::M

using namespace Zorvan::M;

// f2 shapes only the band types with two corners, but designIirZpk wants it finite and not
// negative for the others too.
int32_t zorvan_m_filter_iir_butterworth(uint32_t bandType, uint8_t order,
                                        zorvan_m_filter_state** state, double fs, double f1,
                                        double f2) {
  return designZpk(state, IirKind::Butterworth, bandType, order, fs, f1, f2, std::nullopt,
                   std::nullopt);
}

int32_t zorvan_m_filter_iir_chebyshev1(uint32_t bandType, uint8_t order,
                                       zorvan_m_filter_state** state, double fs, double f1,
                                       double f2, double ripple) {
  return designZpk(state, IirKind::Chebyshev1, bandType, order, fs, f1, f2, ripple, std::nullopt);
}

// The attenuation travels as rs, which the Chebyshev 2 branch requires; passed as rp it would
// leave rs empty and the design would be rejected.
int32_t zorvan_m_filter_iir_chebyshev2(uint32_t bandType, uint8_t order,
                                       zorvan_m_filter_state** state, double fs, double f1,
                                       double f2, double attenuation) {
  return designZpk(state, IirKind::Chebyshev2, bandType, order, fs, f1, f2, std::nullopt,
                   attenuation);
}

int32_t zorvan_m_filter_iir_notch(zorvan_m_filter_state** state, double fs, double f0,
                                  double bandwidth) {
  return designTf(state, NotchPeak::Notch, fs, f0, bandwidth);
}

int32_t zorvan_m_filter_iir_peak(zorvan_m_filter_state** state, double fs, double f0,
                                 double bandwidth) {
  return designTf(state, NotchPeak::Peak, fs, f0, bandwidth);
}

// The pointers lead into the stored form, so the caller must neither free them nor write through
// them, and they end with the state. Counts are in complex values: zeroCount = 3 means six
// doubles.
int32_t zorvan_m_filter_iir_get_zpk(zorvan_m_filter_state* state, double** zeros,
                                    uint64_t* zeroCount, double** poles, uint64_t* poleCount,
                                    double* gain) {
  if (!state || !zeros || !zeroCount || !poles || !poleCount || !gain)
    return ZORVAN_M_STATUS_NULLPTR;
  return guardedFailure([&] {
    // This shared_ptr dies on return, but the slot in the state refers to the same form and keeps
    // the arrays alive.
    const auto zpk = getZpkForm(*state);
    if (!zpk)
      return ZORVAN_M_STATUS_FAILED;
    // std::complex<double> is laid out as two doubles, real part first.
    *zeros = reinterpret_cast<double*>(const_cast<FilterState::IIR::Complex*>(zpk->zeros.data()));
    *zeroCount = zpk->zeros.size();
    *poles = reinterpret_cast<double*>(const_cast<FilterState::IIR::Complex*>(zpk->poles.data()));
    *poleCount = zpk->poles.size();
    *gain = zpk->gain;
    return ZORVAN_M_STATUS_SUCCESS;
  });
}

// One count serves both arrays: bilinearZpk pads the zeros up to the number of poles, and notch
// and peak designs have three coefficients on each side.
int32_t zorvan_m_filter_iir_get_tf(zorvan_m_filter_state* state, double** b, double** a,
                                   uint64_t* count) {
  if (!state || !b || !a || !count)
    return ZORVAN_M_STATUS_NULLPTR;
  return guardedFailure([&] {
    const auto tf = getTfForm(*state);
    if (!tf)
      return ZORVAN_M_STATUS_FAILED;
    *b = const_cast<double*>(tf->b.data());
    *a = const_cast<double*>(tf->a.data());
    *count = tf->b.size();
    return ZORVAN_M_STATUS_SUCCESS;
  });
}

int32_t zorvan_m_filter_iir_get_sos(zorvan_m_filter_state* state, double*** rows,
                                    uint64_t* rowCount) {
  if (!state || !rows || !rowCount)
    return ZORVAN_M_STATUS_NULLPTR;
  return guardedFailure([&] {
    const auto sos = getSosForm(*state);
    if (!sos)
      return ZORVAN_M_STATUS_FAILED;
    // The interface passes no row length, so the caller has to rely on six doubles per row; a
    // shorter row would be read past its end.
    for (const auto& row : sos->sections)
      if (row.size() != 6)
        return ZORVAN_M_STATUS_FAILED;
    *rows = const_cast<double**>(sos->rowPointers.data());
    *rowCount = sos->sections.size();
    return ZORVAN_M_STATUS_SUCCESS;
  });
}

// Stable means that the largest pole magnitude is strictly below 1, so a pole on the unit circle
// gives 0. A filter without poles, such as a design of order 0, fails instead of counting as
// stable.
int32_t zorvan_m_filter_iir_isstable(zorvan_m_filter_state* state, uint8_t* stable) {
  if (!state || !stable)
    return ZORVAN_M_STATUS_NULLPTR;
  return guardedFailure([&] {
    const auto zpk = getZpkForm(*state);
    if (!zpk || zpk->poles.empty())
      return ZORVAN_M_STATUS_FAILED;
    double largest = std::abs(zpk->poles[0]);
    for (const auto& p : zpk->poles)
      if (std::abs(p) > largest)
        largest = std::abs(p);
    *stable = largest < 1.0 ? 1 : 0;
    return ZORVAN_M_STATUS_SUCCESS;
  });
}

// Ends the arrays that the getters handed out for this state. Null is accepted, since delete
// ignores it.
void zorvan_m_filter_state_destroy(zorvan_m_filter_state* state) { delete state; }

void zorvan_m_filter_reset_delay_line(zorvan_m_filter_state* state,
                                      uint8_t initialiseFromFirstSample) {
  if (state == nullptr)
    return;
  // Kept in the state as well, because before the first execute there is no executor to reset; the
  // one built then reads its start mode from here.
  state->initialiseFromFirstSample = initialiseFromFirstSample != 0;
  if (state->executor)
    state->executor->resetDelayLine(state->initialiseFromFirstSample);
}

int32_t zorvan_m_filter_execute_f32(const float* in, float* out, uint64_t n,
                                    zorvan_m_filter_state* state) {
  return execute(in, out, n, state);
}

int32_t zorvan_m_filter_execute_f64(const double* in, double* out, uint64_t n,
                                    zorvan_m_filter_state* state) {
  return execute(in, out, n, state);
}
