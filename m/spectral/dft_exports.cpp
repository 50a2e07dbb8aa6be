// The C interface of the DFT plans: arrays of interleaved complex pairs are
// std::complex inside, and a plan handle is an AbstractDFT.
#include "c_interface.h"
#include "option_flags.h"
#include "spectral/dft_eigen.h"
#include "spectral/dft_fftw.h"

#include <zorvan/m.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace Zorvan::M {
namespace {

// FFTW and Eigen take lengths as int; a transform of no sample is none.
bool transformable(uint64_t n) { return n >= 1 && n <= uint64_t{INT32_MAX}; }
// The spectrum of real input is conjugate-symmetric, so the upper bins can be left out: n = 8
// keeps 5 bins and n = 7 keeps 4.
uint64_t binsOf(uint64_t n) { return n / 2 + 1; }

// The standard lays std::complex<T> out as T[2], real part first, which is what makes this cast
// work. A length given in bins therefore covers twice as many values of T.
template <typename T>
std::complex<T>* complexArray(T* p) {
  return reinterpret_cast<std::complex<T>*>(p);
}
template <typename T>
const std::complex<T>* complexArray(const T* p) {
  return reinterpret_cast<const std::complex<T>*>(p);
}

// The handle holds the address of the AbstractDFT base, so a plan must be converted to
// AbstractDFT* before handleOf casts it. Casting a derived pointer directly could give another
// address.
AbstractDFT* objectOf(zorvan_m_dft_plan plan) { return reinterpret_cast<AbstractDFT*>(plan); }
zorvan_m_dft_plan handleOf(AbstractDFT* object) {
  return reinterpret_cast<zorvan_m_dft_plan>(object);
}

// The option is read once, at creation; FFTW plans are made only from a
// library that is open now.
template <typename T>
std::optional<typename lib::FftwLibrary<T>::Loaded> fftwForNewPlan() {
  // The size of T picks the option. If it is off, or the library is not loaded, the empty result
  // sends the caller to the Eigen plan.
  if (!optionOn(sizeof(T) == sizeof(double) ? Option::FFTW3 : Option::FFTW3F))
    return std::nullopt;
  return lib::libraryOf<T>().loaded();
}

// The arrays matter here for their addresses: the FFTW plan notes their alignments and whether
// they are the same memory. The Eigen plan needs just n.
template <typename T>
std::unique_ptr<AbstractDFTR2C1D<T>> forwardPlan(const T* in, uint64_t n, const T* out) {
  if (auto fftw = fftwForNewPlan<T>())
    return std::make_unique<lib::FftwR2C<T>>(*fftw, in, n, complexArray(out));
  return std::make_unique<lib::eigen::DFTR2C1D<T>>(n);
}

// Here in holds the bins and out the n real samples, the reverse of forwardPlan, so it is in that
// is viewed as complex.
template <typename T>
std::unique_ptr<AbstractIDFTC2R1D<T>> inversePlan(const T* in, uint64_t n, const T* out) {
  if (auto fftw = fftwForNewPlan<T>())
    return std::make_unique<lib::FftwC2R<T>>(*fftw, complexArray(in), n, out);
  return std::make_unique<lib::eigen::IDFTC2R1D<T>>(n);
}

// Runs a forward plan, scaled when divN holds the single-sided choice.
template <typename T>
int runForward(AbstractDFTR2C1D<T>& plan, const T* in, uint64_t n, T* out, uint64_t outLength,
               std::optional<bool> divN) {
  // The optional has three states: empty runs unscaled, while false and true both scale and differ
  // in the single-sided choice. Testing *divN in its place would lose the scaled two-sided case.
  if (divN)
    return plan.executeDivN(in, n, complexArray(out), outLength, *divN);
  return plan.execute(in, n, complexArray(out), outLength);
}

template <typename T>
int forwardOnce(const T* in, uint64_t n, T* out, uint64_t outLength, std::optional<bool> divN) {
  // The plan is a temporary of the return expression, so it lives until the run has finished and
  // is then destroyed. Repeated transforms of one length pay for planning each time.
  return guardedStatus([&]() -> int {
    if (in == nullptr || out == nullptr)
      return ZORVAN_M_STATUS_NULLPTR;
    // outLength counts complex bins, not values of T: n = 8 needs outLength 5, which is room for
    // 10 values.
    if (!transformable(n) || outLength != binsOf(n))
      return ZORVAN_M_STATUS_ERROR_DATA_LENGTH;
    return runForward(*forwardPlan(in, n, out), in, n, out, outLength, divN);
  });
}

template <typename T>
int inverseOnce(const T* in, uint64_t inLength, T* out, uint64_t n) {
  return guardedStatus([&]() -> int {
    if (in == nullptr || out == nullptr)
      return ZORVAN_M_STATUS_NULLPTR;
    // The caller must state n because the bins do not determine it: 5 bins fit both n = 8 and n =
    // 9.
    if (!transformable(n) || inLength != binsOf(n))
      return ZORVAN_M_STATUS_ERROR_DATA_LENGTH;
    return inversePlan(in, n, out)->execute(complexArray(in), inLength, out, n);
  });
}

// make(in, n, out) makes the plan once the arguments are known to be sound.
template <typename T, typename Make>
int create(const T* in, uint64_t n, uint64_t bins, const T* out, zorvan_m_dft_plan* plan,
           Make make) {
  // The handle is cleared before the other checks, so a call that fails them leaves null in *plan
  // and not an old value. On success release() hands ownership to the caller, who ends it with one
  // of the destroy functions.
  return guardedStatus([&]() -> int {
    if (plan == nullptr)
      return ZORVAN_M_STATUS_NULLPTR;
    *plan = nullptr;
    if (in == nullptr || out == nullptr)
      return ZORVAN_M_STATUS_NULLPTR;
    if (!transformable(n) || bins != binsOf(n))
      return ZORVAN_M_STATUS_ERROR_DATA_LENGTH;
    *plan = handleOf(make(in, n, out).release());
    return ZORVAN_M_STATUS_SUCCESS;
  });
}

// The checks of a run on a caller's plan, in order, then run(plan of the
// kind and precision Kind).
template <typename Kind, typename Run>
int onPlan(zorvan_m_dft_plan plan, const void* in, uint64_t inLength, const void* out,
           uint64_t outLength, Run run) {
  // The null checks come first because the later steps dereference the plan. The handle must come
  // from a create function and not have been destroyed yet; nothing here can detect a stale one.
  return guardedStatus([&]() -> int {
    if (plan == nullptr || in == nullptr || out == nullptr)
      return ZORVAN_M_STATUS_NULLPTR;
    AbstractDFT* object = objectOf(plan);
    if (!object->fits(in, inLength, out, outLength))
      return ZORVAN_M_STATUS_INVALID_PLAN;
    // One handle type serves both directions and precisions, so the cast tells them apart: a
    // forward plan passed to an inverse run, or a float plan to a double run, ends as
    // INVALID_PLAN.
    auto* typed = dynamic_cast<Kind*>(object);
    if (typed == nullptr)
      return ZORVAN_M_STATUS_INVALID_PLAN;
    return run(*typed);
  });
}

template <typename T>
int executeForward(zorvan_m_dft_plan plan, const T* in, uint64_t n, T* out, uint64_t outLength,
                   std::optional<bool> divN) {
  // The lengths have passed fits by the time the lambda runs, so it hands them on without checking
  // binsOf again.
  return onPlan<AbstractDFTR2C1D<T>>(plan, in, n, out, outLength, [&](auto& forward) {
    return runForward(forward, in, n, out, outLength, divN);
  });
}

template <typename T>
int executeInverse(zorvan_m_dft_plan plan, const T* in, uint64_t inLength, T* out, uint64_t n) {
  return onPlan<AbstractIDFTC2R1D<T>>(plan, in, inLength, out, n, [&](auto& inverse) {
    return inverse.execute(complexArray(in), inLength, out, n);
  });
}

void destroy(zorvan_m_dft_plan plan) {
  // A null handle is accepted, since deleting a null pointer does nothing.
  guarded([plan] { delete objectOf(plan); });
}

int alignmentOf(zorvan_m_dft_plan plan, const void* p) {
  // Without a plan the answer is the offset from a 16-byte boundary: address 0x1008 gives 8. With
  // one, the plan decides: Eigen plans answer 0 for every address, FFTW plans answer -1 once their
  // library is closed.
  if (plan == nullptr)
    return static_cast<int>(reinterpret_cast<uintptr_t>(p) & 15);
  return objectOf(plan)->alignmentOf(p);
}

}  // namespace
}  // namespace Zorvan::M

using namespace Zorvan::M;

int32_t zorvan_m_dft_f32(const float* in, uint64_t n, float* out, uint64_t outLength) {
  return forwardOnce(in, n, out, outLength, std::nullopt);
}
int32_t zorvan_m_dft_f64(const double* in, uint64_t n, double* out, uint64_t outLength) {
  return forwardOnce(in, n, out, outLength, std::nullopt);
}

// Any nonzero singleSided counts as true. Zero still scales the result, because the optional is
// filled either way.
int32_t zorvan_m_dft_divn_f32(const float* in, uint64_t n, float* out, uint64_t outLength,
                              uint8_t singleSided) {
  return forwardOnce(in, n, out, outLength, std::optional<bool>(singleSided != 0));
}
int32_t zorvan_m_dft_divn_f64(const double* in, uint64_t n, double* out, uint64_t outLength,
                              uint8_t singleSided) {
  return forwardOnce(in, n, out, outLength, std::optional<bool>(singleSided != 0));
}

// No transform runs here. An FFTW-backed plan even leaves the FFTW planning to its first
// execution, so a planning failure shows up there and not at creation.
int32_t zorvan_m_dft_plan_create_r2c_1d_f32(const float* in, uint64_t n, float* out,
                                            uint64_t outLength, zorvan_m_dft_plan* plan) {
  return create(in, n, outLength, out, plan, forwardPlan<float>);
}
int32_t zorvan_m_dft_plan_create_r2c_1d_f64(const double* in, uint64_t n, double* out,
                                            uint64_t outLength, zorvan_m_dft_plan* plan) {
  return create(in, n, outLength, out, plan, forwardPlan<double>);
}

// A plan changes while it runs, for example when FFTW's plan is made or Eigen's input is copied,
// so one plan must not run on two threads at once.
int32_t zorvan_m_dft_plan_execute_r2c_1d_f32(zorvan_m_dft_plan plan, const float* in, uint64_t n,
                                             float* out, uint64_t outLength) {
  return executeForward(plan, in, n, out, outLength, std::nullopt);
}
int32_t zorvan_m_dft_plan_execute_r2c_1d_f64(zorvan_m_dft_plan plan, const double* in, uint64_t n,
                                             double* out, uint64_t outLength) {
  return executeForward(plan, in, n, out, outLength, std::nullopt);
}

int32_t zorvan_m_dft_plan_execute_r2c_1d_divn_f32(zorvan_m_dft_plan plan, const float* in,
                                                  uint64_t n, float* out, uint64_t outLength,
                                                  uint8_t singleSided) {
  return executeForward(plan, in, n, out, outLength, std::optional<bool>(singleSided != 0));
}
int32_t zorvan_m_dft_plan_execute_r2c_1d_divn_f64(zorvan_m_dft_plan plan, const double* in,
                                                  uint64_t n, double* out, uint64_t outLength,
                                                  uint8_t singleSided) {
  return executeForward(plan, in, n, out, outLength, std::optional<bool>(singleSided != 0));
}

// Shares its body with zorvan_m_idft_plan_destroy, so either function releases plans of both
// directions.
void zorvan_m_dft_plan_destroy(zorvan_m_dft_plan plan) { destroy(plan); }

int32_t zorvan_m_dft_alignment_of(zorvan_m_dft_plan plan, const void* p) {
  return alignmentOf(plan, p);
}

// Neither FFTW nor Eigen as set up here divides by n, so an unscaled forward transform followed by
// this returns the samples times n.
int32_t zorvan_m_idft_f32(const float* in, uint64_t inLength, float* out, uint64_t n) {
  return inverseOnce(in, inLength, out, n);
}
int32_t zorvan_m_idft_f64(const double* in, uint64_t inLength, double* out, uint64_t n) {
  return inverseOnce(in, inLength, out, n);
}

// create takes the real length before the bins, so n and inLength trade places in the call.
int32_t zorvan_m_idft_plan_create_c2r_1d_f32(const float* in, uint64_t inLength, float* out,
                                             uint64_t n, zorvan_m_dft_plan* plan) {
  return create(in, n, inLength, out, plan, inversePlan<float>);
}
int32_t zorvan_m_idft_plan_create_c2r_1d_f64(const double* in, uint64_t inLength, double* out,
                                             uint64_t n, zorvan_m_dft_plan* plan) {
  return create(in, n, inLength, out, plan, inversePlan<double>);
}

// The output length n must be the one the plan was made for; inLength alone could not tell an even
// n from the next odd one.
int32_t zorvan_m_idft_plan_execute_c2r_1d_f32(zorvan_m_dft_plan plan, const float* in,
                                              uint64_t inLength, float* out, uint64_t n) {
  return executeInverse(plan, in, inLength, out, n);
}
int32_t zorvan_m_idft_plan_execute_c2r_1d_f64(zorvan_m_dft_plan plan, const double* in,
                                              uint64_t inLength, double* out, uint64_t n) {
  return executeInverse(plan, in, inLength, out, n);
}

void zorvan_m_idft_plan_destroy(zorvan_m_dft_plan plan) { destroy(plan); }

int32_t zorvan_m_idft_alignment_of(zorvan_m_dft_plan plan, const void* p) {
  return alignmentOf(plan, p);
}
