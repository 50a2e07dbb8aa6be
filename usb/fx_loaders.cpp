/*
 * Loads firmware into FX2 and FX3 controllers with vendor control writes. Both paths parse or
 * check the whole image before the first write. The FX2 path switches the 8051 between held and
 * running through one register, because records on either side of the internal RAM limit need
 * different loaders. The FX3 path writes each section in pieces and finishes with an empty write
 * to the entry address.
 */
#include "fx_loaders.h"

#include "fx2_second_stage_loader.h"
#include "intel_hex_parser.h"

#include <zorvan/usb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Zorvan::Usb {
namespace {

constexpr uint8_t g_builtinLoaderRequest = 0xA0;
constexpr uint8_t g_secondStageRequest = 0xA3;
constexpr uint8_t g_renumerateRequest = 0xD2;
constexpr uint16_t g_cpucs = 0xE600;
constexpr uint16_t g_internalTop = 0x2FFF;
constexpr uint8_t g_endOfFile = 1;
constexpr uint64_t g_fx3PieceBytes = 2048;

constexpr unsigned g_vendor = 2;
constexpr unsigned g_toDevice = 0;

int vendorWrite(AbstractUsbDevice& device, uint8_t request, uint16_t value, uint16_t index,
                const uint8_t* data, uint64_t length) {
  // OUT transfers only read the buffer.
  return device.controlTransfer(g_hostToDevice, g_vendor, g_toDevice, request, value, index,
                                const_cast<uint8_t*>(data), length, nullptr);
}

// Writing 1 holds the 8051 and 0 lets it run. The short pause follows every write, also a failed
// one.
int writeCpucs(AbstractUsbDevice& device, uint8_t value) {
  const int status = vendorWrite(device, g_builtinLoaderRequest, g_cpucs, 0, &value, 1);
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  return status;
}

// The records before the first end-of-file record; a malformed image gives
// nothing.
std::optional<std::vector<IntelHexRecord>> loadableRecords(const uint8_t* image, uint64_t size) {
  std::vector<IntelHexRecord> records;
  // Two handlers are needed because std::out_of_range is a logic error and not a
  // std::runtime_error. Other exceptions, such as std::bad_alloc, pass on to the caller.
  try {
    records = parseIntelHexRecords(image, size);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  // Without an end-of-file record the search gives end(), nothing is erased and all records are
  // kept.
  auto end = std::find_if(records.begin(), records.end(),
                          [](const IntelHexRecord& r) { return r.type == g_endOfFile; });
  records.erase(end, records.end());
  return records;
}

// Writes the records on the chosen side of 0x2FFF with the request.
int writeRecords(AbstractUsbDevice& device, const std::vector<IntelHexRecord>& records,
                 bool internal, uint8_t request) {
  for (const IntelHexRecord& record : records) {
    // The start address decides for the whole record: 0x2FFF counts as internal, 0x3000 does not.
    if ((record.address <= g_internalTop) != internal)
      continue;
    const int status =
      vendorWrite(device, request, record.address, 0, record.data.data(), record.data.size());
    if (status != ZORVAN_USB_STATUS_SUCCESS)
      return status;
  }
  return ZORVAN_USB_STATUS_SUCCESS;
}

}  // namespace

// Walks count and address pairs, each followed by its data, until a count of 0. The words {header,
// 2, 0x100, 5, 7, 0, 0x100, 12} give one section of two words, the sum 12 and the entry 0x100. The
// word count must be at least 1, and the image must outlive the result, whose sections point into
// it.
std::optional<Fx3Image> checkFx3Image(const uint32_t* image, uint64_t wordCount) {
  Fx3Image checked{};
  uint64_t position = 1;  // word 0 is the image header
  while (wordCount - position >= 2) {
    const uint32_t count = image[position];
    const uint32_t address = image[position + 1];
    position += 2;
    if (count == 0) {
      // The checksum word itself may lie past the end, so its position is tested before it is
      // read. Words after it are ignored.
      if (position >= wordCount || image[position] != checked.checksum)
        return std::nullopt;
      checked.entry = address;
      return checked;
    }
    // This keeps position at or below wordCount, so that the unsigned subtraction here and in the
    // loop condition cannot wrap.
    if (count > wordCount - position)
      return std::nullopt;
    for (uint32_t i = 0; i < count; ++i)
      checked.checksum += image[position + i];
    checked.sections.push_back({address, image + position, count});
    position += count;
  }
  // The words ran out before an end section was found.
  return std::nullopt;
}

int fx2Reset(AbstractUsbDevice& device) {
  int status = writeCpucs(device, 1);
  if (status != ZORVAN_USB_STATUS_SUCCESS)
    return status;
  status = writeCpucs(device, 0);
  if (status != ZORVAN_USB_STATUS_SUCCESS)
    return status;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return ZORVAN_USB_STATUS_SUCCESS;
}

int fx2Renumerate(AbstractUsbDevice& device) {
  return vendorWrite(device, g_renumerateRequest, 0, 0, nullptr, 0);
}

int fx2LoadFirmware(AbstractUsbDevice& device, const uint8_t* image, uint64_t size) {
  const std::span<const uint8_t> loader = fx2SecondStageLoader();
  const auto loaderRecords = loadableRecords(loader.data(), loader.size());
  const auto records = loadableRecords(image, size);
  // Both sets of records must parse before the first write, so a bad image leaves the running
  // firmware alone.
  if (!loaderRecords || !records)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;

  // The second-stage loader goes in while the 8051 is held, then runs and
  // takes everything beyond internal RAM; the rest needs the 8051 held
  // again, since it overwrites the loader.
  int status = writeCpucs(device, 1);
  // Each step runs only while status is still success, so the first failure skips the rest and is
  // returned. A failure between hold and release leaves the 8051 held.
  if (status == ZORVAN_USB_STATUS_SUCCESS)
    status = writeRecords(device, *loaderRecords, true, g_builtinLoaderRequest);
  if (status == ZORVAN_USB_STATUS_SUCCESS)
    status = writeCpucs(device, 0);
  if (status == ZORVAN_USB_STATUS_SUCCESS)
    status = writeRecords(device, *records, false, g_secondStageRequest);
  if (status == ZORVAN_USB_STATUS_SUCCESS)
    status = writeCpucs(device, 1);
  if (status == ZORVAN_USB_STATUS_SUCCESS)
    status = writeRecords(device, *records, true, g_builtinLoaderRequest);
  if (status == ZORVAN_USB_STATUS_SUCCESS)
    status = writeCpucs(device, 0);
  return status;
}

int fx3LoadFirmware(AbstractUsbDevice& device, const uint32_t* image, uint64_t wordCount) {
  const std::optional<Fx3Image> checked = checkFx3Image(image, wordCount);
  if (!checked)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  for (const Fx3Section& section : checked->sections) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(section.words);
    // Widened before multiplying, since a count of 2^30 words or more would overflow 32 bits as
    // bytes.
    const uint64_t total = uint64_t{section.count} * 4;
    uint32_t address = section.address;
    for (uint64_t done = 0; done < total;) {
      // The address is split into value (low half) and index (high half). A section of 600 words
      // at 0x1FC00 is 2400 bytes: 2048 go to value 0xFC00, index 1, then 352 to 0x20400, which is
      // value 0x0400, index 2.
      const uint64_t piece = std::min(total - done, g_fx3PieceBytes);
      const int status = vendorWrite(device, g_builtinLoaderRequest, address & 0xFFFF,
                                     address >> 16, bytes + done, piece);
      if (status != ZORVAN_USB_STATUS_SUCCESS)
        return status;
      address += static_cast<uint32_t>(piece);
      done += piece;
    }
  }
  vendorWrite(device, g_builtinLoaderRequest, checked->entry & 0xFFFF, checked->entry >> 16,
              nullptr, 0);
  return ZORVAN_USB_STATUS_SUCCESS;
}

}  // namespace Zorvan::Usb
