/*
 * Works out stream rates, copies descriptor records and turns byte counts into statuses, keeping
 * no state between calls. controlResult judges one finished transfer, while transferInPieces
 * drives a callback piece by piece. In both, a transferred pointer turns a short transfer into a
 * success.
 */
#include "transfer_rules.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Zorvan::Usb {

static_assert(sizeof(zorvan_usb_device_descriptor) == 16);
static_assert(offsetof(zorvan_usb_device_descriptor, vendor_id) == 6);
static_assert(offsetof(zorvan_usb_device_descriptor, configuration_count) == 15);

uint64_t dataStreamRateMaxFor(uint16_t bcdUSB) {
  if (bcdUSB > 0x2FF)
    return 400'000'000;
  if (bcdUSB > 0x1FF)
    return 40'000'000;
  if (bcdUSB > 0x110)
    return 1'000'000;
  return 0;
}

void writeDescriptorRecord(void* out, const zorvan_usb_device_descriptor& record) {
  // Two copies, of bytes 0 to 4 and 6 to 15, step around byte 5; memcpy also copes with an
  // unaligned target.
  constexpr size_t unused = offsetof(zorvan_usb_device_descriptor, unused);
  auto* bytes = static_cast<uint8_t*>(out);
  std::memcpy(bytes, &record, unused);
  std::memcpy(bytes + unused + 1, reinterpret_cast<const uint8_t*>(&record) + unused + 1,
              sizeof record - unused - 1);
}

int controlResult(uint64_t moved, uint64_t length, uint64_t* transferred) {
  if (transferred != nullptr) {
    *transferred = moved;
    return ZORVAN_USB_STATUS_SUCCESS;
  }
  return moved == length ? ZORVAN_USB_STATUS_SUCCESS : ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED;
}

int transferInPieces(uint8_t* data, uint64_t length, uint64_t* transferred,
                     const TransferPiece& piece) {
  uint64_t done = 0;
  while (done < length) {
    // A length of 0x90000 goes as 0x80000 and then 0x10000; a length of 0 never calls piece and
    // succeeds.
    const uint64_t size = std::min(length - done, transferPieceSize);
    uint64_t moved = 0;
    const int status = piece(data + done, size, &moved);
    if (status != ZORVAN_USB_STATUS_SUCCESS)
      return status;
    done += moved;
    if (transferred != nullptr) {
      *transferred += moved;
      if (moved < size)
        return ZORVAN_USB_STATUS_SUCCESS;
    } else if (moved < size) {
      return ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED;
    }
  }
  return ZORVAN_USB_STATUS_SUCCESS;
}

}  // namespace Zorvan::Usb
