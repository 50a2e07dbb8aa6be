#pragma once

#include <zorvan/usb.h>

#include <cstdint>
#include <functional>

namespace Zorvan::Usb {

// What every back end's devices do alike above their transport, so that a
// device answers the same whichever back end serves it.

// Longer control transfers are refused before anything is sent.
constexpr uint64_t controlLengthMax = 0xFFFF;
// The largest piece of one interrupt or bulk transfer.
constexpr uint64_t transferPieceSize = 0x80000;
// The largest data-stream ring.
constexpr uint64_t dataStreamMemorySizeMax = 256 * 1024 * 1024;

// The setup packet's bmRequestType.
inline uint8_t requestType(unsigned direction, unsigned type, unsigned recipient) {
  return static_cast<uint8_t>((direction & 1) << 7 | type << 5 | recipient);
}

// Bytes per second a data stream can take from a device of this USB
// version; 0 (no stream) for USB 1.0 and 1.1.
uint64_t dataStreamRateMaxFor(uint16_t bcdUSB);

// Writes the 16-byte record to a caller's buffer that may be unaligned,
// leaving its byte 5 untouched.
void writeDescriptorRecord(void* out, const zorvan_usb_device_descriptor& record);

// The status of a control transfer that moved `moved` of `length` bytes;
// with a transferred pointer the count is stored and a short transfer is no
// error.
int controlResult(uint64_t moved, uint64_t length, uint64_t* transferred);

// Moves length bytes in pieces of at most transferPieceSize. piece(data,
// length, moved) moves one and returns a status; a short piece ends the
// transfer, as an error unless transferred is given (it then counts up).
using TransferPiece = std::function<int(uint8_t* data, uint64_t length, uint64_t* moved)>;
int transferInPieces(uint8_t* data, uint64_t length, uint64_t* transferred,
                     const TransferPiece& piece);

}  // namespace Zorvan::Usb
