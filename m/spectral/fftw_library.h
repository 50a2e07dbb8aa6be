#pragma once
// FFTW, opened at run time and never linked: one loader record per
// precision. The library counts as loaded only when all seven entry points
// were found.

#include <mutex>
#include <string>

namespace Zorvan::M::lib {

template <class Real>
struct FftwEntryPoints {
  using Complex = Real[2];
  using Plan = void*;  // FFTW's plan is a pointer to an opaque structure

  int (*alignment_of)(Real* p) = nullptr;
  Plan (*plan_dft_r2c_1d)(int n, Real* in, Complex* out, unsigned flags) = nullptr;
  Plan (*plan_dft_c2r_1d)(int n, Complex* in, Real* out, unsigned flags) = nullptr;
  void (*execute)(Plan plan) = nullptr;
  void (*execute_dft_r2c)(Plan plan, Real* in, Complex* out) = nullptr;
  void (*execute_dft_c2r)(Plan plan, Complex* in, Real* out) = nullptr;
  void (*destroy_plan)(Plan plan) = nullptr;
};

template <class Real>
class FftwLibrary {
public:
  // prefix is "fftw_" or "fftwf_".
  FftwLibrary(const char* fileName, const char* prefix) : m_fileName(fileName), m_prefix(prefix) {}
  FftwLibrary(const FftwLibrary&) = delete;
  FftwLibrary& operator=(const FftwLibrary&) = delete;

  // Opens the library unless it is loaded; all entry points or nothing.
  void load();
  void unload();
  bool isLoaded();

  // Serialises load, unload and FFTW's plan creation and destruction, which
  // are not thread safe. Never call load, unload or isLoaded while holding it.
  std::mutex& mutex() { return m_mutex; }
  // Valid while the library is loaded.
  const FftwEntryPoints<Real>& entryPoints() const { return m_entryPoints; }

  // The file that the next load opens. For tests.
  void setFileName(std::string fileName);

private:
  std::mutex m_mutex;
  void* m_handle = nullptr;
  FftwEntryPoints<Real> m_entryPoints;
  std::string m_fileName;
  const char* m_prefix;
};

extern template class FftwLibrary<double>;
extern template class FftwLibrary<float>;

namespace fftw3 {
using Library = FftwLibrary<double>;
Library& library();
void load();
void unload();
bool is_loaded();
}  // namespace fftw3

namespace fftw3f {
using Library = FftwLibrary<float>;
Library& library();
void load();
void unload();
bool is_loaded();
}  // namespace fftw3f

}  // namespace Zorvan::M::lib
