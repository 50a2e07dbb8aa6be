#include "library.h"

#include "reference_count.h"

#include <mutex>

namespace Zorvan::Usb {
namespace {

Zorvan::ReferenceCount g_references;

std::mutex g_currentMutex;
std::shared_ptr<Library> g_current;

}  // namespace

Library::Library() { m_backend.init(m_deviceList); }

Library::~Library() { shutdown(); }

void Library::shutdown() {
  // The back end first: it feeds the list from the event thread.
  std::call_once(m_shutdown, [this] {
    m_backend.stop();
    m_deviceList.shutdown();
  });
}

void Library::init() {
  if (!g_references.acquire())
    return;
  try {
    auto library = std::make_shared<Library>();
    std::lock_guard lock(g_currentMutex);
    g_current = std::move(library);
  } catch (...) {
    // Nothing runs: stay uninitialised so that the next init tries again.
    g_references.release();
    throw;
  }
}

void Library::fini() {
  if (!g_references.release())
    return;
  std::shared_ptr<Library> library;
  {
    std::lock_guard lock(g_currentMutex);
    library.swap(g_current);
  }
  if (library)
    library->shutdown();
}

std::shared_ptr<Library> Library::current() {
  std::lock_guard lock(g_currentMutex);
  return g_current;
}

int64_t Library::initCount() { return g_references.value(); }

}  // namespace Zorvan::Usb
