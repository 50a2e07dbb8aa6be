#include "library/support_library_guard.h"

#include <zorvan/core.h>
#include <zorvan/m.h>
#include <zorvan/nw.h>
#include <zorvan/tp.h>
#include <zorvan/usb.h>

namespace Zorvan {

// The support libraries report nothing that would change what this library
// does: their results are not examined.
SupportLibraryGuard::SupportLibraryGuard() {
  zorvan_core_init();
  zorvan_usb_init();
  zorvan_nw_init();
  zorvan_m_init();
  zorvan_tp_init();
}

SupportLibraryGuard::~SupportLibraryGuard() {
  zorvan_tp_fini();
  zorvan_m_fini();
  zorvan_nw_fini();
  zorvan_usb_fini();
  zorvan_core_fini();
}

}  // namespace Zorvan
