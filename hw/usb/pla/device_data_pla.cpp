/*
 * Reads the PLA's device data in one of two layouts, chosen by the USB product id. Layout 65 has
 * its identity in separate root chunks; layout 19 passes one identification record to the caller's
 * function and forms the name suffix from the block rate. Both then take the rate limits and the
 * single channel's gain and offset tables from the scope list. The calibration is collected in a
 * local and assigned last, whereas the hardware information is written while reading goes on.
 */
#include "usb/pla/device_data_pla.h"

#include "core/byte_order.h"
#include "models/pla/capabilities_pla.h"
#include "usb/checked_integer.h"
#include "usb/device_data/device_data_fields.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace Zorvan {

namespace {

constexpr uint16_t kUsbProductIdPLA = 19;
constexpr uint16_t kUsbProductIdPLA2 = 65;
// What a unit gets whose device data state no rate: the model's maxima.
constexpr double kDefaultBlockRatePLA = 100'000'000;
constexpr double kDefaultStreamRatePLA = 10'000'000;
constexpr uint32_t kOlderBlockRecordLengthPLA = 1'048'576;

// A rate chunk's limit; one that states no rate (a missing or short chunk
// reads as 0) leaves the model's maximum.
double rateLimitPLA(const IffChunk* chunk, double modelMaximum) {
  return statedRateLimitOr(chunkDoubleOrZero(chunk), kSampleRateMinPLA, modelMaximum);
}

const IffChunk& scopeListPLA(const IffChunk& root) {
  return *root.getList(IffChunk::kRiff, makeIffId("ESCP"));
}

void readTablePLA(const IffChunk& list, const char (&name)[5], const char* text,
                  std::array<uint16_t, kRangeCountPLA>& table) {
  // The chunk must hold one word for each range, 24 bytes for 12 ranges. The words stay unsigned.
  const uint8_t* data = exactChunkData(list, name, 2 * table.size(), text);
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = readLE16(data + 2 * i);
}

void readChannelListPLA(const IffChunk& scope, CalibrationPLA& c) {
  const IffChunk& list = *scope.getList(IffChunk::kRiff, makeIffId("ECHN"));
  // One channel: tables of another one could not be placed anywhere.
  if (chunkU32OrZero(list.findChunk(makeIffId("NUM "))) != 0)
    throw std::runtime_error("Invalid channel number");
  readTablePLA(list, "EGAI", "Invalid channel gain", c.gain);
  readTablePLA(list, "EOFF", "Invalid channel offset", c.offset);
}

void readLayout65PLA(const IffChunk& root, CalibrationPLA& c, HardwareInfo& info) {
  info.calibrationDate = chunkU32OrZero(root.getChunk(makeIffId("CALD")));
  info.serialNumber = chunkU32OrZero(root.getChunk(makeIffId("ESN ")));
  info.evidValue = chunkU32OrZero(root.getChunk(makeIffId("EVID")));
  info.ewarValue = chunkFirstByteOrZero(root.findChunk(makeIffId("EWAR")));
  info.edpsFlag = chunkFirstByteOrZero(root.findChunk(makeIffId("EDPS"))) != 0;
  info.nameSuffix = deviceDataModelName(root);
  info.pcbVersion = deviceDataPcbVersion(root);
  const IffChunk& scope = scopeListPLA(root);
  c.blockSampleRateMax = rateLimitPLA(scope.getChunk(makeIffId("ESFB")), kDefaultBlockRatePLA);
  c.streamSampleRateMax = rateLimitPLA(scope.getChunk(makeIffId("ESFS")), kDefaultStreamRatePLA);
  // Unlike the two rates, the length has no model default to fall back on and is taken as stated.
  c.blockRecordLengthMax = chunkU32OrZero(scope.getChunk(makeIffId("RLMB")));
  readChannelListPLA(scope, c);
}

void readLayout19PLA(const IffChunk& root, CalibrationPLA& c, HardwareInfo& info,
                     const IdentificationReaderPLA& readIdentification) {
  const IffChunk* identification = root.getChunk(makeIffId("EIDT"));
  // An exception from the caller's function passes straight through, before the calibration is
  // assigned.
  readIdentification(identification->getData(), identification->getDataSize());
  const IffChunk& scope = scopeListPLA(root);
  c.blockSampleRateMax = rateLimitPLA(scope.findChunk(makeIffId("ESFB")), kDefaultBlockRatePLA);
  c.streamSampleRateMax = rateLimitPLA(scope.findChunk(makeIffId("ESFS")), kDefaultStreamRatePLA);
  // This layout's record length is not read from the device data; it is fixed at 1048576 samples.
  c.blockRecordLengthMax = kOlderBlockRecordLengthPLA;
  readChannelListPLA(scope, c);
  // Needs the block rate set above. The suffix gives it in megahertz: 100000000 becomes "-100QV".
  const auto megahertz = checkedInteger<int64_t>(c.blockSampleRateMax / 1e6,
                                                 std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max(), 0);
  info.nameSuffix = fmt::format("-{}QV", megahertz);
}

}  // namespace

void readDeviceDataPLA(const EepromIFF& deviceData, uint16_t usbProductId,
                       CalibrationPLA& calibration, HardwareInfo& info,
                       const IdentificationReaderPLA& readIdentification) {
  // Decided before the root is asked for, so with another product id even unusable device data
  // raise no error.
  if (usbProductId != kUsbProductIdPLA && usbProductId != kUsbProductIdPLA2)
    return;
  const IffChunk& root = deviceDataRoot(deviceData.getRoot());
  // Starts from the defaults, not from the caller's values, so nothing of an earlier calibration
  // mixes with the new one.
  CalibrationPLA read;
  if (usbProductId == kUsbProductIdPLA2)
    readLayout65PLA(root, read, info);
  else
    readLayout19PLA(root, read, info, readIdentification);
  calibration = read;
}

}  // namespace Zorvan
