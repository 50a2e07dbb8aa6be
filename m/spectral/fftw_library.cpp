/*
 * Opens FFTW with dlopen and keeps one record of its entry points per precision. load publishes a
 * complete table and unload withdraws it, both under the record's mutex, and each moves the
 * generation on. Plans take a snapshot through loaded and later compare its generation to learn
 * whether their library is still open.
 */
#include "spectral/fftw_library.h"

#include <dlfcn.h>

namespace Zorvan::M::lib {

template <class Real>
void FftwLibrary<Real>::load() {
  std::lock_guard lock(m_mutex);
  // A repeated load keeps the generation, so existing plans stay valid.
  if (m_handle != nullptr)
    return;
  void* handle = dlopen(m_fileName.c_str(), RTLD_LAZY);
  if (handle == nullptr)
    return;

  FftwEntryPoints<Real> found;
  bool complete = true;
  // Once a symbol is missing, complete stays false and the remaining lookups are skipped. The name
  // is joined from both parts: "fftw_" and "execute" give "fftw_execute".
  auto resolve = [&](auto& entry, const char* name) {
    void* symbol = complete ? dlsym(handle, (m_prefix + std::string(name)).c_str()) : nullptr;
    complete = symbol != nullptr;
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(symbol);
  };
  resolve(found.alignment_of, "alignment_of");
  resolve(found.plan_dft_r2c_1d, "plan_dft_r2c_1d");
  resolve(found.plan_dft_c2r_1d, "plan_dft_c2r_1d");
  resolve(found.execute, "execute");
  resolve(found.execute_dft_r2c, "execute_dft_r2c");
  resolve(found.execute_dft_c2r, "execute_dft_c2r");
  resolve(found.destroy_plan, "destroy_plan");
  // The pointers went into a local table, so a partial library leaves the record as it was.
  if (!complete) {
    dlclose(handle);
    return;
  }
  m_handle = handle;
  m_entryPoints = found;
  m_generation.fetch_add(1, std::memory_order_release);
}

template <class Real>
void FftwLibrary<Real>::unload() {
  std::lock_guard lock(m_mutex);
  if (m_handle == nullptr)
    return;
  // Plans of this load stop calling into the library before it goes.
  m_generation.fetch_add(1, std::memory_order_release);
  // FFTW keeps its planner's tables until its cleanup; closing it without
  // would lose them at every unload.
  using Cleanup = void (*)();
  // Cleanup is optional, unlike the seven entry points. It invalidates all existing FFTW plans, so
  // it must follow the generation change: a first load gives 1, its unload 2, and the next load 3,
  // which old plans never match.
  const std::string cleanupName = m_prefix + std::string("cleanup");
  if (auto cleanup = reinterpret_cast<Cleanup>(dlsym(m_handle, cleanupName.c_str())))
    cleanup();
  dlclose(m_handle);
  m_handle = nullptr;
  m_entryPoints = {};
}

template <class Real>
bool FftwLibrary<Real>::isLoaded() {
  std::lock_guard lock(m_mutex);
  return m_handle != nullptr;
}

template <class Real>
std::optional<typename FftwLibrary<Real>::Loaded> FftwLibrary<Real>::loaded() {
  // Copying both under one lock ensures that the table and the number belong to the same load. The
  // mutex already orders the writes, so a relaxed read is enough.
  std::lock_guard lock(m_mutex);
  if (m_handle == nullptr)
    return std::nullopt;
  return Loaded{m_entryPoints, m_generation.load(std::memory_order_relaxed)};
}

template <class Real>
void FftwLibrary<Real>::setFileName(std::string fileName) {
  // A library that is already open stays in use until it is unloaded.
  std::lock_guard lock(m_mutex);
  m_fileName = std::move(fileName);
}

template class FftwLibrary<double>;
template class FftwLibrary<float>;

namespace fftw3 {
// The local static is built at the first call, so other static initialisers can use it in any
// order.
Library& library() {
  static Library instance("libfftw3.so.3", "fftw_");
  return instance;
}
void load() { library().load(); }
void unload() { library().unload(); }
bool is_loaded() { return library().isLoaded(); }
}  // namespace fftw3

namespace fftw3f {
Library& library() {
  static Library instance("libfftw3f.so.3", "fftwf_");
  return instance;
}
void load() { library().load(); }
void unload() { library().unload(); }
bool is_loaded() { return library().isLoaded(); }
}  // namespace fftw3f

template <>
FftwLibrary<double>& libraryOf<double>() {
  return fftw3::library();
}
template <>
FftwLibrary<float>& libraryOf<float>() {
  return fftw3f::library();
}

}  // namespace Zorvan::M::lib
