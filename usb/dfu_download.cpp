/*
 * Sends a firmware image to a device block by block over control transfers. After each block the
 * status is polled until the device settles or the deadline passes, and only then does the next
 * block go out. A zero-length block and one more status request close the download.
 */
#include "dfu_download.h"

#include <zorvan/usb.h>

#include <algorithm>
#include <thread>

namespace Zorvan::Usb {
namespace {

constexpr uint64_t g_blockSize = 4096;
constexpr uint8_t g_download = 1;
constexpr uint8_t g_getStatus = 3;
constexpr uint8_t g_stateDownloadIdle = 5;
constexpr uint8_t g_stateError = 10;

constexpr unsigned g_class = 1;
constexpr unsigned g_interface = 1;

struct DfuStatus {
  uint8_t status;
  std::chrono::milliseconds pollTimeout;
  uint8_t state;
};

int download(AbstractUsbDevice& device, uint16_t block, const uint8_t* data, uint64_t length) {
  // OUT transfers only read the buffer.
  return device.controlTransfer(g_hostToDevice, g_class, g_interface, g_download, block, 0,
                                const_cast<uint8_t*>(data), length, nullptr);
}

int getStatus(AbstractUsbDevice& device, DfuStatus& out) {
  uint8_t reply[6] = {};
  const int status = device.controlTransfer(g_deviceToHost, g_class, g_interface, g_getStatus, 0,
                                            0, reply, sizeof reply, nullptr);
  if (status == ZORVAN_USB_STATUS_SUCCESS) {
    // The poll time-out is three bytes, lowest first: 0x10, 0x27, 0x00 gives 0x2710, so 10000 ms.
    out = {reply[0], std::chrono::milliseconds(reply[1] | reply[2] << 8 | reply[3] << 16),
           reply[4]};
  }
  return status;
}

}  // namespace

// A size of 10000 goes out as blocks 0 to 2 of 4096, 4096 and 1808 bytes, then the empty block 3.
// A failed data block gives the generic error, while a failed status request returns its own
// status.
int dfuDownload(AbstractUsbDevice& device, const uint8_t* data, uint64_t size,
                DfuProgress progress, void* userData, std::chrono::milliseconds pollLimit) {
  uint16_t block = 0;
  uint64_t sent = 0;
  while (sent < size) {
    const uint64_t length = std::min(size - sent, g_blockSize);
    if (download(device, block, data + sent, length) != ZORVAN_USB_STATUS_SUCCESS)
      return ZORVAN_USB_STATUS_UNKNOWN_ERROR;

    // A device may ask for hours per poll; the wait for one block is bounded.
    const auto deadline = std::chrono::steady_clock::now() + pollLimit;
    DfuStatus reply{};
    for (;;) {
      if (const int status = getStatus(device, reply); status != ZORVAN_USB_STATUS_SUCCESS)
        return status;
      if (reply.state == g_stateDownloadIdle || reply.state == g_stateError)
        break;
      // The deadline is tested after the reply, so even a limit of zero gets one status request
      // per block. The sleep is cut to the time left; a poll time-out of 0 asks again at once.
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline)
        return ZORVAN_USB_STATUS_TIMEOUT;
      std::this_thread::sleep_for(
        std::min(reply.pollTimeout,
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
    }
    if (reply.status != 0)
      return ZORVAN_USB_STATUS_UNKNOWN_ERROR;

    sent += length;
    ++block;
    // For 10000 bytes the fractions are 0.4096, 0.8192 and 1.0. The last one is reported before
    // the closing block, so 1.0 does not yet mean success.
    if (progress != nullptr)
      progress(userData, static_cast<double>(sent) / static_cast<double>(size));
  }
  if (const int status = download(device, block, nullptr, 0); status != ZORVAN_USB_STATUS_SUCCESS)
    return status;
  DfuStatus last{};
  return getStatus(device, last);
}

}  // namespace Zorvan::Usb
