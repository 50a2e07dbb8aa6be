#include "library.h"

#include "reference_count.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Zorvan::Usb {
namespace {

// Held while init and fini change the count and publish or withdraw the
// library, so that each of them is one step against the other: a fini can
// never withdraw a library that a later init published. The library is
// never stopped under it (see fini).
std::mutex g_lifecycleMutex;
Zorvan::ReferenceCount g_references;

std::mutex g_currentMutex;
std::shared_ptr<Library> g_current;

std::mutex g_addedBackendsMutex;
std::vector<std::shared_ptr<UsbBackend>> g_addedBackends;

std::vector<std::shared_ptr<UsbBackend>> backendsInOrder() {
  std::vector<std::shared_ptr<UsbBackend>> backends{std::make_shared<LibUSB>()};
  std::lock_guard lock(g_addedBackendsMutex);
  backends.insert(backends.end(), g_addedBackends.begin(), g_addedBackends.end());
  return backends;
}

}  // namespace

Library::Library() : m_backends(backendsInOrder()) {
  for (const auto& backend : m_backends)
    backend->init(m_deviceList);
}

Library::~Library() {
  // The back ends first, the last started first: they feed the list from
  // their threads.
  for (auto backend = m_backends.rbegin(); backend != m_backends.rend(); ++backend)
    (*backend)->stop();
  m_deviceList.shutdown();
}

void Library::rescan() {
  for (const auto& backend : m_backends)
    backend->rescan();
}

void Library::addBackend(std::shared_ptr<UsbBackend> backend) {
  std::lock_guard lock(g_addedBackendsMutex);
  g_addedBackends.push_back(std::move(backend));
}

void Library::removeBackend(const std::shared_ptr<UsbBackend>& backend) {
  std::lock_guard lock(g_addedBackendsMutex);
  std::erase(g_addedBackends, backend);
}

void Library::init() {
  std::lock_guard lifecycle(g_lifecycleMutex);
  if (g_references.value() == 0) {
    // Counted only once it runs: a start that throws leaves the library
    // uninitialised, and the next init tries again.
    auto library = std::make_shared<Library>();
    std::lock_guard lock(g_currentMutex);
    g_current = std::move(library);
  }
  g_references.acquire();
}

void Library::fini() {
  std::shared_ptr<Library> library;
  {
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (!g_references.release())
      return;
    std::lock_guard lock(g_currentMutex);
    library.swap(g_current);
  }
  // Released outside the lifecycle mutex: stopping waits for the library's
  // threads, whose callbacks may call init. When a call in progress still
  // holds the library, the last of them stops it as it returns.
  library.reset();
}

std::shared_ptr<Library> Library::current() {
  std::lock_guard lock(g_currentMutex);
  return g_current;
}

int64_t Library::initCount() { return g_references.value(); }

}  // namespace Zorvan::Usb
