#pragma once
// Plan objects of the real discrete Fourier transforms. A plan fixes the
// lengths (and, for FFTW, the alignments) of the arrays it runs on and its
// back end for its whole life. Spectra hold n / 2 + 1 bins for n samples.

#include <complex>
#include <cstdint>

namespace Zorvan::M {

class AbstractDFT {
public:
  AbstractDFT(const AbstractDFT&) = delete;
  AbstractDFT& operator=(const AbstractDFT&) = delete;
  virtual ~AbstractDFT() = default;

  bool checkInputLength(uint64_t n) const { return n == m_inputLength; }
  bool checkOutputLength(uint64_t n) const { return n == m_outputLength; }
  // The back end's alignment class of p; -1 when it can no longer answer.
  virtual int alignmentOf(const void* p) const = 0;

  // The checks of a run with other arrays than the plan was made for, in
  // their order: lengths, then alignments.
  bool fits(const void* in, uint64_t inLength, const void* out, uint64_t outLength) const {
    return checkInputLength(inLength) && checkOutputLength(outLength) &&
           alignmentOf(in) == m_inputAlignment && alignmentOf(out) == m_outputAlignment;
  }

protected:
  AbstractDFT(uint64_t inputLength, uint64_t outputLength)
      : m_inputLength(inputLength), m_outputLength(outputLength) {}
  // Called by the constructors of back ends that distinguish alignments.
  void setAlignments(int32_t input, int32_t output) {
    m_inputAlignment = input;
    m_outputAlignment = output;
  }

  uint64_t m_inputLength;
  int32_t m_inputAlignment = 0;
  uint64_t m_outputLength;
  int32_t m_outputAlignment = 0;
};

// Forward: n real samples to n / 2 + 1 bins, unscaled.
template <typename T>
class AbstractDFTR2C1D : public AbstractDFT {
public:
  using Complex = std::complex<T>;

  virtual int execute(const T* in, uint64_t n, Complex* out, uint64_t outLength) = 0;

  // execute, then every bin divided by n; or, single-sided, the amplitude
  // spectrum: bin 0 / n and 2 bin / n elsewhere (the last bin included).
  int executeDivN(const T* in, uint64_t n, Complex* out, uint64_t outLength, bool singleSided);

protected:
  explicit AbstractDFTR2C1D(uint64_t n) : AbstractDFT(n, n / 2 + 1) {}
};

// Inverse: n / 2 + 1 bins of a Hermitian spectrum to n real samples, n times
// the mathematical inverse. The imaginary parts of bin 0 and, for even n, of
// the last bin are ignored. The input may be overwritten.
template <typename T>
class AbstractIDFTC2R1D : public AbstractDFT {
public:
  using Complex = std::complex<T>;

  virtual int execute(const Complex* in, uint64_t inLength, T* out, uint64_t n) = 0;

protected:
  explicit AbstractIDFTC2R1D(uint64_t n) : AbstractDFT(n / 2 + 1, n) {}
};

extern template class AbstractDFTR2C1D<float>;
extern template class AbstractDFTR2C1D<double>;

}  // namespace Zorvan::M
