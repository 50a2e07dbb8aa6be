/*
 * Fills the probe's calibration and hardware information from the device data tree. The USB
 * product id selects one of two layouts, which differ in where the identification, rates and
 * record length come from. Both store the limits first and then share one routine for the
 * per-range gain and offset tables. The helpers report bad data by throwing, and parseDeviceData
 * turns that into the single error its caller handles.
 */
#include "usb/pla/hardware_oscilloscope_pla.h"

#include "core/byte_order.h"
#include "usb/checked_integer.h"
#include "usb/device_data/device_data_fields.h"

#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

namespace Zorvan {

namespace {

constexpr uint16_t kUsbProductIdPLA = 19;
constexpr uint16_t kUsbProductIdPLA2 = 65;
constexpr double kDefaultBlockRatePLA = 100'000'000;
constexpr double kDefaultStreamRatePLA = 10'000'000;
constexpr uint32_t kOlderBlockRecordLengthPLA = 1'048'576;

const IffChunk& scopeListPLA(const IffChunk& root) {
  return *root.getList(IffChunk::kRiff, makeIffId("ESCP"));
}

// Each entry is two bytes, low byte first, so 0x34 0x12 becomes 0x1234. The chunk is requested
// with exactly two bytes per range, which keeps the loop inside the data.
void readTablePLA(const IffChunk& list, const char (&name)[5], const char* text,
                  std::array<uint16_t, HardwareOscilloscopePLA::rangeCount>& table) {
  const uint8_t* data = exactChunkData(list, name, 2 * table.size(), text);
  for (size_t i = 0; i < table.size(); ++i)
    table[i] = readLE16(data + 2 * i);
}

}  // namespace

// Any other product id returns before the device data is looked at and leaves calibration and
// information as they were. The descriptor is read outside the try block, so a failure there keeps
// its own exception type.
void HardwareOscilloscopePLA::parseDeviceData(const EepromIFF* deviceData) {
  const uint16_t usbProductId = usbio->getDeviceDescriptor().product_id;
  if (usbProductId != kUsbProductIdPLA && usbProductId != kUsbProductIdPLA2)
    return;
  try {
    if (deviceData == nullptr)
      throw std::runtime_error("Invalid root");
    const IffChunk& root = deviceDataRoot(deviceData->getRoot());
    if (usbProductId == kUsbProductIdPLA2)
      parseLayout65(root);
    else
      parseLayout19(root);
  } catch (const std::exception&) {
    // The original message is dropped here. Information fields stored before the failure keep
    // their new values.
    throw ENoCalibration();
  }
}

// Here the limits and the record length come from the data itself, with no built-in defaults as in
// the other layout.
void HardwareOscilloscopePLA::parseLayout65(const IffChunk& root) {
  info.calibrationDate = chunkU32OrZero(root.getChunk(makeIffId("CALD")));
  info.serialNumber = chunkU32OrZero(root.getChunk(makeIffId("ESN ")));
  info.evidValue = chunkU32OrZero(root.getChunk(makeIffId("EVID")));
  info.ewarValue = chunkFirstByteOrZero(root.findChunk(makeIffId("EWAR")));
  info.edpsFlag = chunkFirstByteOrZero(root.findChunk(makeIffId("EDPS"))) != 0;
  info.nameSuffix = deviceDataModelName(root);
  info.pcbVersion = deviceDataPcbVersion(root);
  const IffChunk& scope = scopeListPLA(root);
  m_calibration.blockSampleRateMax = chunkDoubleOrZero(scope.getChunk(makeIffId("ESFB")));
  m_calibration.streamSampleRateMax = chunkDoubleOrZero(scope.getChunk(makeIffId("ESFS")));
  m_calibration.blockRecordLengthMax = chunkU32OrZero(scope.getChunk(makeIffId("RLMB")));
  parseChannelList(scope);
}

void HardwareOscilloscopePLA::parseLayout19(const IffChunk& root) {
  const IffChunk* identification = root.getChunk(makeIffId("EIDT"));
  // A record shorter than its fields is refused, never read past its end.
  setIdentification(identification->getData(), identification->getDataSize());
  const IffChunk& scope = scopeListPLA(root);
  // Both rates are optional in this layout, so they are looked up with findChunk and a null result
  // selects the default rate.
  const IffChunk* blockRate = scope.findChunk(makeIffId("ESFB"));
  const IffChunk* streamRate = scope.findChunk(makeIffId("ESFS"));
  m_calibration.blockSampleRateMax =
    blockRate != nullptr ? chunkDoubleOrZero(blockRate) : kDefaultBlockRatePLA;
  m_calibration.streamSampleRateMax =
    streamRate != nullptr ? chunkDoubleOrZero(streamRate) : kDefaultStreamRatePLA;
  m_calibration.blockRecordLengthMax = kOlderBlockRecordLengthPLA;
  parseChannelList(scope);
  // The name is derived from the block rate, so this must run after that rate is stored. The
  // default of 100,000,000 divided by 1e6 gives "-100QV".
  const auto megahertz = checkedInteger<int64_t>(m_calibration.blockSampleRateMax / 1e6,
                                                 std::numeric_limits<int32_t>::min(),
                                                 std::numeric_limits<int32_t>::max(), 0);
  info.nameSuffix = "-" + std::to_string(megahertz) + "QV";
}

void HardwareOscilloscopePLA::parseChannelList(const IffChunk& scope) {
  const IffChunk& list = *scope.getList(IffChunk::kRiff, makeIffId("ECHN"));
  // One channel: data for another one cannot be placed anywhere.
  if (chunkU32OrZero(list.findChunk(makeIffId("NUM "))) != 0)
    throw std::runtime_error("Invalid channel number");
  // Both tables are read into a copy that already holds the rates and record length. If either
  // read throws, the member keeps its old tables, so gain and offset never come from different
  // reads.
  CalibrationPLA tables = m_calibration;
  readTablePLA(list, "EGAI", "Invalid channel gain", tables.gain);
  readTablePLA(list, "EOFF", "Invalid channel offset", tables.offset);
  m_calibration = tables;
}

}  // namespace Zorvan
