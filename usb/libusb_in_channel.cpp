/*
 * Runs bulk IN transfers through libusb, with one preallocated transfer for each slot. submit
 * fills and sends a slot's transfer, and onTransferDone translates its end into an outcome for the
 * completion, which may submit the slot again. The transfers are freed with the channel, so none
 * may be in flight by then.
 */
#include "libusb_in_channel.h"

#include <libusb.h>

#include <algorithm>

namespace Zorvan::Usb {

std::unique_ptr<InChannel> LibusbInChannel::open(std::shared_ptr<LibusbContext> context,
                                                 libusb_device_handle* handle, uint8_t endpoint,
                                                 size_t slots, Completion completion) {
  // The constructor is private, hence new instead of make_unique. On a failed allocation the
  // channel's destructor frees the transfers made so far.
  std::unique_ptr<LibusbInChannel> channel(
    new LibusbInChannel(std::move(context), handle, endpoint, std::move(completion)));
  for (size_t i = 0; i < slots; ++i) {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr)
      return nullptr;
    channel->m_transfers.push_back(transfer);
  }
  return channel;
}

LibusbInChannel::LibusbInChannel(std::shared_ptr<LibusbContext> context,
                                 libusb_device_handle* handle, uint8_t endpoint,
                                 Completion completion)
  : m_context(std::move(context)),
    m_handle(handle),
    m_endpoint(endpoint),
    m_completion(std::move(completion)) {}

LibusbInChannel::~LibusbInChannel() {
  for (libusb_transfer* transfer : m_transfers)
    libusb_free_transfer(transfer);
}

InChannel::Submission LibusbInChannel::submit(size_t slot, uint8_t* data, uint64_t length) {
  // The final 0 means no time limit: an idle transfer waits until data, an error or cancel ends
  // it. libusb takes the length as an int, so it must fit one.
  libusb_fill_bulk_transfer(m_transfers[slot], m_handle, m_endpoint, data,
                            static_cast<int>(length), &LibusbInChannel::onTransferDone, this, 0);
  const int result = libusb_submit_transfer(m_transfers[slot]);
  if (result == LIBUSB_SUCCESS)
    return Submission::Sent;
  return result == LIBUSB_ERROR_NO_DEVICE ? Submission::Gone : Submission::Refused;
}

void LibusbInChannel::cancel(size_t slot) { libusb_cancel_transfer(m_transfers[slot]); }

void LibusbInChannel::waitUntil(std::mutex& mutex, int& flag) {
  m_context->handleEventsUntil(mutex, flag);
}

void LibusbInChannel::onTransferDone(libusb_transfer* transfer) {
  auto* channel = static_cast<LibusbInChannel*>(transfer->user_data);
  // The slot is the transfer's position in m_transfers, which does not change after open.
  const size_t slot = static_cast<size_t>(
    std::find(channel->m_transfers.begin(), channel->m_transfers.end(), transfer) -
    channel->m_transfers.begin());
  Outcome outcome = Outcome::Failed;
  switch (transfer->status) {
  case LIBUSB_TRANSFER_COMPLETED:
    outcome = Outcome::Completed;
    break;
  case LIBUSB_TRANSFER_CANCELLED:
    outcome = Outcome::Cancelled;
    break;
  case LIBUSB_TRANSFER_NO_DEVICE:
    outcome = Outcome::Gone;
    break;
  // Stalls, overflows, time-outs and other errors remain Failed.
  default:
    break;
  }
  // Last step on purpose: the completion may already have submitted this transfer again. A short
  // transfer also counts as Completed, with the smaller count.
  channel->m_completion(slot, outcome, static_cast<uint64_t>(transfer->actual_length));
}

}  // namespace Zorvan::Usb
