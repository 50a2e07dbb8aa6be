#include "core/support_library_guard.h"

#include <zorvan/core.h>

namespace Zorvan {

// The support libraries report nothing that would change what this library
// does: their results are not examined.
SupportLibraryGuard::SupportLibraryGuard() { zorvan_core_init(); }

SupportLibraryGuard::~SupportLibraryGuard() { zorvan_core_fini(); }

}  // namespace Zorvan
