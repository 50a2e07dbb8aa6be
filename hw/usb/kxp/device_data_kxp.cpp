/*
 * Turns the KXP's device data tree into identity fields and the calibration that the driver scales
 * raw samples with. Identity comes from chunks at the root, limits and raw tables from the scope
 * list below it. Everything is gathered in local copies and handed over at the end, so a chunk
 * that fails its check leaves both of the caller's structures as they were.
 */
#include "usb/kxp/device_data_kxp.h"

#include "core/byte_order.h"
#include "usb/device_data/device_data_fields.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace Zorvan {

namespace {

constexpr uint32_t kDefaultOemVariantKXP = 2;

void readRawTableKXP(const IffChunk& list, const char (&name)[5], const char* text,
                     std::array<int16_t, 4>& table) {
  // Four little-endian words, exactly 8 bytes. The cast keeps the sign: bytes FF FF become -1.
  const uint8_t* data = exactChunkData(list, name, 8, text);
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<int16_t>(readLE16(data + 2 * i));
}

}  // namespace

void readDeviceDataKXP(const EepromIFF& deviceData, CalibrationKXP& calibration,
                       HardwareInfo& info) {
  const IffChunk& root = deviceDataRoot(deviceData.getRoot());
  HardwareInfo read = info;
  CalibrationKXP c;
  read.calibrationDate = chunkU32OrZero(root.getChunk(makeIffId("CALD")));
  read.serialNumber = chunkU32OrZero(root.getChunk(makeIffId("ESN ")));
  const IffChunk* variant = root.findChunk(makeIffId("EVID"));
  // A missing or short variant chunk gives variant 2, while a stored 0 stays 0.
  read.evidValue = variant != nullptr && variant->getDataSize() >= 4 ? chunkU32OrZero(variant)
                                                                      : kDefaultOemVariantKXP;
  read.nameSuffix = deviceDataModelName(root);
  read.pcbVersion = deviceDataPcbVersion(root);

  const IffChunk* scope = root.findList(IffChunk::kRiff, makeIffId("ESCP"));
  if (scope == nullptr)
    throw std::runtime_error("Invalid scope");
  // The chunk bytes promise no alignment, so the double is copied instead of read through a cast
  // pointer.
  std::memcpy(&c.maxSampleRate, exactChunkData(*scope, "ESFM", 8, "Invalid max sample rate"),
              sizeof c.maxSampleRate);
  c.maxRecordLength =
    readLE32(exactChunkData(*scope, "RLMB", 4, "Invalid max record length"));

  const uint32_t riff = IffChunk::kRiff;
  const uint32_t form = makeIffId("ECHN");
  for (const IffChunk* list = scope->findList(riff, form); list != nullptr;
       list = list->findNextList(riff, form)) {
    const IffChunk* number = list->findChunk(makeIffId("NUM "));
    // A list without a usable number passes as channel 0.
    if (number != nullptr && number->getDataSize() >= 4 && chunkU32OrZero(number) != 0)
      throw std::runtime_error("Invalid channel number: " + std::to_string(chunkU32OrZero(number)));
    // A later channel record replaces the tables of an earlier one.
    readRawTableKXP(*list, "EDMI", "Invalid data min", c.dataMin);
    readRawTableKXP(*list, "EDMA", "Invalid data max", c.dataMax);
  }
  calibration = c;
  info = read;
}

}  // namespace Zorvan
