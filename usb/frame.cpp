/*
 * Exports library start, shutdown, version and status text; the first two return nothing, so their
 * guarded status is dropped.
 */
#include "c_boundary.h"
#include "library.h"
#include "status.h"

#include <zorvan/usb.h>

using namespace Zorvan::Usb;

namespace {

constexpr zorvan_version g_version = {ZORVAN_VERSION_PACK(1, 5, 8, 0), ""};

}  // namespace

void zorvan_usb_init(void) {
  guarded([]() -> int {
    Library::init();
    return ZORVAN_USB_STATUS_SUCCESS;
  });
}

void zorvan_usb_fini(void) {
  guarded([]() -> int {
    Library::fini();
    return ZORVAN_USB_STATUS_SUCCESS;
  });
}

// The structure is static, so callers must not free it.
const zorvan_version* zorvan_usb_get_version(void) { return &g_version; }

const char* zorvan_usb_get_status_str(int status) { return statusText(status); }
