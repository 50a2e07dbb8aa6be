#pragma once
// FFTW, opened at run time and never linked: one loader record per
// precision. The library counts as loaded only when all seven entry points
// were found.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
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

  // One load of the library: its entry points and a number that no other
  // load shares. Plans remember it, so that a plan made from a library
  // that has been closed since never calls into it.
  struct Loaded {
    FftwEntryPoints<Real> entryPoints;
    uint64_t generation;
  };
  // The current load, or nothing when the library is not loaded.
  std::optional<Loaded> loaded();
  // Whether the load of that number is still open. Exact under mutex();
  // without it, only unless another thread unloads meanwhile.
  bool isCurrent(uint64_t generation) const {
    return m_generation.load(std::memory_order_acquire) == generation;
  }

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
  // Odd while loaded; every load and unload moves it on.
  std::atomic<uint64_t> m_generation{0};
  std::string m_fileName;
  const char* m_prefix;
};

extern template class FftwLibrary<double>;
extern template class FftwLibrary<float>;

// The loader record of a precision.
template <class Real>
FftwLibrary<Real>& libraryOf();
template <>
FftwLibrary<double>& libraryOf<double>();
template <>
FftwLibrary<float>& libraryOf<float>();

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
