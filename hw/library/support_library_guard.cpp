#include "library/support_library_guard.h"

#include "core/counted_delivery.h"
#include "devices/abstract_device.h"
#include "devices/hardware_oscilloscope_virtual_block_mode.h"
#include "network/abstract_hardware_zviss.h"
#include "usb/abstract_hardware_usb.h"

#include <zorvan/core.h>
#include <zorvan/m.h>
#include <zorvan/nw.h>
#include <zorvan/tp.h>
#include <zorvan/usb.h>

namespace Zorvan {

// The support libraries report nothing that would change what this library
// does: their results are not examined.
SupportLibraryGuard::SupportLibraryGuard() : m_deliveries(CountedDelivery::openCount()) {
  zorvan_core_init();
  zorvan_usb_init();
  zorvan_nw_init();
  zorvan_m_init();
  zorvan_tp_init();
}

SupportLibraryGuard::~SupportLibraryGuard() {
  waitForLastReleases(m_deliveries.get());
  CountedDelivery::closeCount(*m_deliveries);
  zorvan_tp_fini();
  zorvan_m_fini();
  zorvan_nw_fini();
  zorvan_usb_fini();
  zorvan_core_fini();
}

void SupportLibraryGuard::waitForLastReleases() noexcept { waitForLastReleases(nullptr); }

void SupportLibraryGuard::waitForLastReleases(CountedDelivery::Count* deliveries) noexcept {
  // A device or driver whose last owner let go on its own thread is
  // destroyed on a thread of its own. An event still being delivered (to a
  // connection or a device) may hold the last reference when the caller
  // lets go, and releases it as it returns. One destruction may hand
  // another to a kind already waited for (an inner driver's loop releasing
  // its block-mode wrapper): rounds until one finds none.
  for (bool waited = true; waited;) {
    waited = deliveries != nullptr ? CountedDelivery::waitForOthers(*deliveries)
                                   : CountedDelivery::waitForOthers();
    waited = AbstractDevice::waitForDeferredDestructions() || waited;
    waited = HardwareOscilloscopeVirtualBlockMode::waitForDeferredDestructions() || waited;
    waited = AbstractHardwareZVISS::waitForDeferredDestructions() || waited;
    waited = AbstractHardwareUSB::waitForDeferredDestructions() || waited;
  }
}

}  // namespace Zorvan
