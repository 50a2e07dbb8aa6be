/*
 * Turns status codes into texts through a table lookup, and libusb results into status codes.
 */
#include "status.h"

#include <zorvan/usb.h>

#include <libusb.h>

#include <iterator>

namespace Zorvan::Usb {
namespace {

// The table has no gaps, so a new code needs its text at the matching position.
constexpr int g_lowestStatus = ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED;

// Indexed by status - g_lowestStatus.
constexpr const char* g_texts[] = {
  "Not all data has been transferred",
  "Operation timed out",
  "Device removed error",
  "Invalid endpoint direction error",
  "Endpoint not supported error",
  "Stream buffer not active error",
  "Stream buffer active error",
  "Event pipe active error",
  "Event pipe not active error",
  "Invalid parameters error",
  "No memory error",
  "Library not initialized error",
  "Not supported error",
  "Unknown error",
  "Success",
  "Data stream buffer empty",
};

}  // namespace

const char* statusText(int status) {
  // Success, status 0, sits at index 14. Status -1 therefore gives 13, the unknown error, while 2
  // gives 16, which is past the end and yields the empty text.
  const long index = static_cast<long>(status) - g_lowestStatus;
  if (index < 0 || index >= static_cast<long>(std::size(g_texts)))
    return "";
  return g_texts[index];
}

int mapLibusbError(int libusbResult) {
  if (libusbResult == LIBUSB_SUCCESS)
    return ZORVAN_USB_STATUS_SUCCESS;
  if (libusbResult == LIBUSB_ERROR_TIMEOUT)
    return ZORVAN_USB_STATUS_TIMEOUT;
  return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
}

}  // namespace Zorvan::Usb
