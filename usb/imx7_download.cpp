/*
 * Boots an i.MX7 over HID reports: an image is written to memory and then jumped to. Both loaders
 * first derive the target address from the image's own header, then pass that one address to
 * writeFile and to jump; the U-Boot path sends an extra control request before them. Commands and
 * data go out as reports in control transfers, while replies come in over an interrupt endpoint
 * and must be read in order, the hab report before the status report. No state is kept between
 * calls.
 */
#include "imx7_download.h"

#include <zorvan/usb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

namespace Zorvan::Usb {
namespace {

constexpr uint64_t g_vectorTableSize = 32;
constexpr uint8_t g_vectorTableTag = 0xD1;
constexpr uint64_t g_legacyHeaderSize = 64;
constexpr uint8_t g_legacyMagic[] = {0x27, 0x05, 0x19, 0x56};

constexpr uint16_t g_errorStatus = 0x0505;
constexpr uint16_t g_writeFile = 0x0404;
constexpr uint16_t g_jumpAddress = 0x0B0B;
constexpr uint8_t g_commandReport = 1;
constexpr uint8_t g_dataReport = 2;
constexpr size_t g_commandSize = 17;
constexpr size_t g_dataPayload = 1024;
constexpr uint8_t g_replyEndpoint = 0x81;
constexpr size_t g_habSize = 5;
constexpr size_t g_statusSize = 65;
constexpr int g_attempts = 5;

// Each byte is widened before its shift, so a top byte of 0x80 or more never reaches the sign bit
// of an int. The bytes 00 00 91 00 give 0x00910000.
uint32_t littleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

uint32_t bigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The shifts run 24, 16, 8, 0, so 0x00910000 is stored as 00 91 00 00.
void putBigEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Both address functions test this, so the loaders' casts of the size to uint32_t lose nothing.
bool fitsTheCount(uint64_t size) { return size <= std::numeric_limits<uint32_t>::max(); }

// SET_REPORT of an output report.
bool sendReport(AbstractUsbDevice& device, uint8_t* report, size_t length) {
  // The low byte of the request value repeats the report's first byte: 0x0201 for a command,
  // 0x0202 for data.
  return device.controlTransfer(0, 1, 1, 9, static_cast<uint16_t>(0x0200 | report[0]), 0, report,
                                length, nullptr) == ZORVAN_USB_STATUS_SUCCESS;
}

bool sendCommand(AbstractUsbDevice& device, uint16_t type, uint32_t address, uint32_t count) {
  // Byte 7, between address and count, and bytes 12 to 16 behind the count stay zero.
  std::array<uint8_t, g_commandSize> command{};
  command[0] = g_commandReport;
  command[1] = static_cast<uint8_t>(type >> 8);
  command[2] = static_cast<uint8_t>(type);
  putBigEndian32(&command[3], address);
  putBigEndian32(&command[8], count);
  // A command gets up to five tries with no pause between them; a data report in writeFile gets
  // one.
  for (int attempt = 0; attempt < g_attempts; ++attempt) {
    if (sendReport(device, command.data(), command.size()))
      return true;
  }
  return false;
}

bool readReport(AbstractUsbDevice& device, uint8_t* data, size_t length) {
  return device.interruptRead(g_replyEndpoint, data, length, nullptr) == ZORVAN_USB_STATUS_SUCCESS;
}

// The content is dropped, but the report has to be taken off the endpoint before the status report
// behind it can be read.
bool readHab(AbstractUsbDevice& device) {
  std::array<uint8_t, g_habSize> hab{};
  return readReport(device, hab.data(), hab.size());
}

bool writeFile(AbstractUsbDevice& device, uint32_t address, const uint8_t* image, uint32_t size) {
  std::array<uint8_t, g_statusSize> status{};
  // This exchange comes first, so a device that does not answer fails before the write command
  // goes out.
  if (!sendCommand(device, g_errorStatus, 0, 0))
    return false;
  bool hab = false;
  for (int attempt = 0; attempt < g_attempts && !hab; ++attempt)
    hab = readHab(device);
  if (!hab || !readReport(device, status.data(), status.size()))
    return false;
  if (!sendCommand(device, g_writeFile, address, size))
    return false;
  std::vector<uint8_t> report(1 + g_dataPayload);
  // An image of 2500 bytes goes out as pieces of 1024, 1024 and 452, the last with 572 zeros
  // behind it. As sent never passes size, size - sent cannot wrap.
  for (uint32_t sent = 0; sent < size;) {
    const uint32_t piece = std::min<uint32_t>(size - sent, g_dataPayload);
    // The report always has its full size: zeros behind a short last piece.
    std::fill(report.begin(), report.end(), 0);
    report[0] = g_dataReport;
    std::memcpy(&report[1], image + sent, piece);
    if (!sendReport(device, report.data(), report.size()))
      return false;
    sent += piece;
  }
  if (!readHab(device) || !readReport(device, status.data(), status.size()))
    return false;
  // The verdict is in bytes 1 to 4, behind the leading byte; a single one other than 0x88 fails
  // the write.
  return std::all_of(status.begin() + 1, status.begin() + 5, [](uint8_t b) { return b == 0x88; });
}

// After the jump the processor runs the image and answers nothing more; a
// status report means it refused.
int jump(AbstractUsbDevice& device, uint32_t address) {
  if (!sendCommand(device, g_jumpAddress, address, 0) || !readHab(device))
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  std::array<uint8_t, g_statusSize> status{};
  return readReport(device, status.data(), status.size()) ? ZORVAN_USB_STATUS_UNKNOWN_ERROR
                                                           : ZORVAN_USB_STATUS_SUCCESS;
}

// Turns an exception, such as a failed allocation of writeFile's report buffer, into the status
// code the loaders return.
template <typename Body>
int failingWithUnknownError(Body&& body) {
  try {
    return body();
  } catch (const std::exception&) {
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  }
}

}  // namespace

std::optional<uint32_t> splTargetAddress(const uint8_t* image, uint64_t size) {
  // The size test stands first, so the header bytes are read only from an image long enough to
  // have them.
  if (size < g_vectorTableSize || !fitsTheCount(size) || image[0] != g_vectorTableTag ||
      littleEndian32(image + 12) != 0)
    return std::nullopt;
  return littleEndian32(image + 20);
}

std::optional<uint32_t> ubootTargetAddress(const uint8_t* image, uint64_t size) {
  if (size < g_legacyHeaderSize || !fitsTheCount(size) ||
      !std::equal(std::begin(g_legacyMagic), std::end(g_legacyMagic), image))
    return std::nullopt;
  const uint32_t load = bigEndian32(image + 16);
  // Keeps the subtraction from wrapping: 0x20 less 64 would become 0xFFFFFFE0. A load address of
  // 0x87800000 gives 0x877FFFC0, which puts the bytes behind the header exactly at the load
  // address.
  if (load < g_legacyHeaderSize)
    return std::nullopt;
  return load - static_cast<uint32_t>(g_legacyHeaderSize);
}

int imx7LoadSpl(AbstractUsbDevice& device, const uint8_t* image, uint64_t size) {
  return failingWithUnknownError([&]() -> int {
    const std::optional<uint32_t> target = splTargetAddress(image, size);
    if (!target || !writeFile(device, *target, image, static_cast<uint32_t>(size)))
      return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
    return jump(device, *target);
  });
}

int imx7LoadUboot(AbstractUsbDevice& device, const uint8_t* image, uint64_t size) {
  return failingWithUnknownError([&]() -> int {
    const std::optional<uint32_t> target = ubootTargetAddress(image, size);
    if (!target)
      return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
    // The processor's boot ROM expects this request first; its answer
    // does not matter.
    std::array<uint8_t, 76> descriptor{};
    uint64_t received = 0;
    device.controlTransfer(1, 0, 0, 6, 0x2200, 0, descriptor.data(), descriptor.size(), &received);
    if (!writeFile(device, *target, image, static_cast<uint32_t>(size)))
      return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
    return jump(device, *target);
  });
}

}  // namespace Zorvan::Usb
