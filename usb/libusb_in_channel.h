#pragma once

#include "in_channel.h"
#include "libusb_context.h"

#include <vector>

struct libusb_device_handle;
struct libusb_transfer;

namespace Zorvan::Usb {

// IN transfers through libusb: one libusb transfer a slot, completed on the
// thread that handles the context's events.
class LibusbInChannel : public InChannel {
public:
  // Null when a transfer cannot be allocated.
  static std::unique_ptr<InChannel> open(std::shared_ptr<LibusbContext> context,
                                         libusb_device_handle* handle, uint8_t endpoint,
                                         size_t slots, Completion completion);
  ~LibusbInChannel() override;

  Submission submit(size_t slot, uint8_t* data, uint64_t length) override;
  void cancel(size_t slot) override;
  void waitUntil(std::mutex& mutex, int& flag) override;

private:
  LibusbInChannel(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                  uint8_t endpoint, Completion completion);
  static void onTransferDone(libusb_transfer* transfer);

  const std::shared_ptr<LibusbContext> m_context;
  libusb_device_handle* const m_handle;
  const uint8_t m_endpoint;
  const Completion m_completion;
  std::vector<libusb_transfer*> m_transfers;
};

}  // namespace Zorvan::Usb
