#pragma once
// Plans that run on the FFTW library opened at run time. The FFTW plan is
// made at the first run, from that run's arrays; FFTW's new-array execute
// then requires every later run to have the same alignments and the same
// in-place status, which the plan checks.

#include "spectral/abstract_dft.h"
#include "spectral/fftw_library.h"

namespace Zorvan::M::lib {

// What the forward and inverse FFTW plans share: the load they were made
// from, the lazily made FFTW plan, and the in-place status of their arrays.
template <typename Real>
class FftwPlan {
public:
  using Loaded = typename FftwLibrary<Real>::Loaded;
  using EntryPoints = FftwEntryPoints<Real>;
  using Handle = typename EntryPoints::Plan;

  FftwPlan(const Loaded& loaded, bool inPlace);
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  // Destroys the FFTW plan only while its library is still the one it came
  // from.
  ~FftwPlan();

  // FFTW's alignment class of p; -1 once the library has been closed.
  int alignmentOf(const void* p) const;

  // make(entryPoints) makes the FFTW plan for this run's arrays; run(entry
  // points, plan) runs an existing plan on them.
  template <typename Make, typename Run>
  int execute(bool inPlace, Make make, Run run);

private:
  FftwLibrary<Real>& m_library;
  EntryPoints m_entryPoints;
  uint64_t m_generation;
  bool m_inPlace;
  Handle m_plan = nullptr;
};

// FFTW real-to-complex plan of precision Real.
template <typename Real>
class FftwR2C final : public AbstractDFTR2C1D<Real> {
public:
  using Complex = typename AbstractDFTR2C1D<Real>::Complex;

  FftwR2C(const typename FftwPlan<Real>::Loaded& loaded, const Real* in, uint64_t n,
          const Complex* out);
  int alignmentOf(const void* p) const override { return m_plan.alignmentOf(p); }
  int execute(const Real* in, uint64_t n, Complex* out, uint64_t outLength) override;

private:
  FftwPlan<Real> m_plan;
};

// FFTW complex-to-real plan of precision Real.
template <typename Real>
class FftwC2R final : public AbstractIDFTC2R1D<Real> {
public:
  using Complex = typename AbstractIDFTC2R1D<Real>::Complex;

  FftwC2R(const typename FftwPlan<Real>::Loaded& loaded, const Complex* in, uint64_t n,
          const Real* out);
  int alignmentOf(const void* p) const override { return m_plan.alignmentOf(p); }
  int execute(const Complex* in, uint64_t inLength, Real* out, uint64_t n) override;

private:
  FftwPlan<Real> m_plan;
};

extern template class FftwR2C<double>;
extern template class FftwR2C<float>;
extern template class FftwC2R<double>;
extern template class FftwC2R<float>;

namespace fftw3 {
using DFTR2C1DFFTW = FftwR2C<double>;
using IDFTC2R1DFFTW = FftwC2R<double>;
}  // namespace fftw3

namespace fftw3f {
using DFTR2C1DFFTWF = FftwR2C<float>;
using IDFTC2R1DFFTW = FftwC2R<float>;
}  // namespace fftw3f

}  // namespace Zorvan::M::lib
