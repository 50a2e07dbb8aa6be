/*
 * Adapts the FFTW library opened at run time to the plan interface. FftwR2C and FftwC2R supply two
 * lambdas, one that makes an FFTW plan and one that runs it on new arrays, and FftwPlan::execute
 * decides which is called. FftwPlan also compares its generation with the library's before calling
 * into it, so plans that outlive an unload report an invalid plan.
 */
#include "spectral/dft_fftw.h"

#include <zorvan/m.h>

namespace Zorvan::M::lib {
namespace {

// Planning with this flag leaves the arrays alone. That is essential here, since the plan is made
// when the caller's input is already in them; FFTW's measuring modes overwrite the arrays.
constexpr unsigned fftwEstimate = 1U << 6;       // FFTW_ESTIMATE
constexpr unsigned fftwPreserveInput = 1U << 4;  // FFTW_PRESERVE_INPUT

// FFTW declares even its input pointers non-const, so constness has to be cast away.
template <typename Real>
Real* fftwReal(const Real* p) {
  return const_cast<Real*>(p);
}

template <typename Real>
auto fftwComplex(const std::complex<Real>* p) {
  using Complex = typename FftwEntryPoints<Real>::Complex;
  return reinterpret_cast<Complex*>(const_cast<std::complex<Real>*>(p));
}

bool sameMemory(const void* in, const void* out) { return in == out; }

}  // namespace

// The entry points are copied because unload clears the library's own table.
template <typename Real>
FftwPlan<Real>::FftwPlan(const Loaded& loaded, bool inPlace)
    : m_library(libraryOf<Real>()),
      m_entryPoints(loaded.entryPoints),
      m_generation(loaded.generation),
      m_inPlace(inPlace) {}

template <typename Real>
FftwPlan<Real>::~FftwPlan() {
  if (m_plan == nullptr)
    return;
  // The lock spans the check and the call, so the library cannot be closed between them. When the
  // generation has moved on, the handle is dropped without a call.
  std::lock_guard lock(m_library.mutex());
  if (m_library.isCurrent(m_generation))
    m_entryPoints.destroy_plan(m_plan);
}

template <typename Real>
int FftwPlan<Real>::alignmentOf(const void* p) const {
  if (!m_library.isCurrent(m_generation))
    return -1;
  return m_entryPoints.alignment_of(static_cast<Real*>(const_cast<void*>(p)));
}

template <typename Real>
template <typename Make, typename Run>
int FftwPlan<Real>::execute(bool inPlace, Make make, Run run) {
  // A plan made for separate arrays computes wrong spectra in place, and
  // FFTW forbids the reverse.
  if (inPlace != m_inPlace || !m_library.isCurrent(m_generation))
    return ZORVAN_M_STATUS_INVALID_PLAN;
  // Later runs take no planner lock: FFTW's execute functions are thread safe, unlike its planner.
  if (m_plan != nullptr) {
    run(m_entryPoints, m_plan);
    return ZORVAN_M_STATUS_SUCCESS;
  }
  {
    std::lock_guard lock(m_library.mutex());
    // Asked again under the lock, because another thread may have unloaded the library since the
    // first check.
    if (!m_library.isCurrent(m_generation))
      return ZORVAN_M_STATUS_INVALID_PLAN;
    m_plan = make(m_entryPoints);
  }
  if (m_plan == nullptr)
    return ZORVAN_M_STATUS_FAILED;  // made again at the next run
  // The plan was made from this run's arrays.
  m_entryPoints.execute(m_plan);
  return ZORVAN_M_STATUS_SUCCESS;
}

template <typename Real>
FftwR2C<Real>::FftwR2C(const typename FftwPlan<Real>::Loaded& loaded, const Real* in, uint64_t n,
                       const Complex* out)
    : AbstractDFTR2C1D<Real>(n), m_plan(loaded, sameMemory(in, out)) {
  // alignmentOf goes through m_plan, so this has to wait until that member is constructed.
  this->setAlignments(alignmentOf(in), alignmentOf(out));
}

template <typename Real>
int FftwR2C<Real>::execute(const Real* in, uint64_t n, Complex* out, uint64_t) {
  return m_plan.execute(
      sameMemory(in, out),
      [&](const FftwEntryPoints<Real>& fftw) {
        return fftw.plan_dft_r2c_1d(static_cast<int>(n), fftwReal(in), fftwComplex(out),
                                    fftwEstimate);
      },
      [&](const FftwEntryPoints<Real>& fftw, void* plan) {
        // The new-array form is needed because this run's arrays may differ from those the plan
        // was made with.
        fftw.execute_dft_r2c(plan, fftwReal(in), fftwComplex(out));
      });
}

template <typename Real>
FftwC2R<Real>::FftwC2R(const typename FftwPlan<Real>::Loaded& loaded, const Complex* in,
                       uint64_t n, const Real* out)
    : AbstractIDFTC2R1D<Real>(n), m_plan(loaded, sameMemory(in, out)) {
  this->setAlignments(alignmentOf(in), alignmentOf(out));
}

template <typename Real>
int FftwC2R<Real>::execute(const Complex* in, uint64_t, Real* out, uint64_t n) {
  return m_plan.execute(
      sameMemory(in, out),
      [&](const FftwEntryPoints<Real>& fftw) {
        // FFTW's c2r plans overwrite their input by default; the caller's
        // spectrum is const, so a plan apart from it must leave it whole.
        const unsigned flags = sameMemory(in, out) ? fftwEstimate : fftwEstimate | fftwPreserveInput;
        return fftw.plan_dft_c2r_1d(static_cast<int>(n), fftwComplex(in), out, flags);
      },
      [&](const FftwEntryPoints<Real>& fftw, void* plan) {
        // In place, in and out are one buffer and the samples replace the spectrum.
        fftw.execute_dft_c2r(plan, fftwComplex(in), out);
      });
}

template class FftwPlan<double>;
template class FftwPlan<float>;
template class FftwR2C<double>;
template class FftwR2C<float>;
template class FftwC2R<double>;
template class FftwC2R<float>;

}  // namespace Zorvan::M::lib
