#pragma once

#include <cstdint>

namespace Zorvan::Nw {

class IoContext;

// True while zorvan_nw_init calls outnumber zorvan_nw_fini calls.
bool isLibraryInitialized();

// The library's event loop, nullptr while the library is not initialised.
IoContext* libraryIoContext();

int64_t referenceCount();

}  // namespace Zorvan::Nw
