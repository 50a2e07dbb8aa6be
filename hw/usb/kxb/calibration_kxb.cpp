/*
 * Fills the KXB calibration and hardware information from the tree of records in the EEPROM. The
 * walk goes from the root to the device record, on to the rate record and then through the channel
 * records below it, each of which may hold range tables and resistance constants. Fields are read
 * through a bounds-checked view, so a record that is too short raises an exception, which the
 * entry point turns into ENoCalibration. An absent record is no error: its values stay as the
 * caller set them, or a flag is cleared.
 */
#include "usb/kxb/calibration_kxb.h"

#include "core/byte_order.h"
#include "devices/abstract_hardware.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr uint32_t kKeyDeviceKXB = 2;
constexpr uint32_t kKeyRateKXB = 3;
constexpr uint32_t kKeyFirstChannelKXB = 4;
constexpr uint32_t kKeyTablesKXB = 5;
constexpr uint32_t kKeyResistanceKXB = 7;
// Table entries 0 to 2 belong to no range; entry 3 is range 0.
constexpr uint32_t kFirstRangeEntryKXB = 3;
constexpr uint32_t kUsedEntriesKXB = 12;

// A node's value with every read checked against the node's own bytes: a
// field that does not fit is a broken record, never a read past it.
class NodeValueKXB {
public:
  // Holds a pointer and a length, not a copy, so the view must not outlive the bytes it points to.
  NodeValueKXB(const EepromKXB& data, const EepromKXB::Node* node)
      : m_bytes(data.nodeValue(node)), m_length(data.nodeValueLength(node)) {}

  uint8_t u8(uint64_t offset) const { return *field(offset, 1); }
  uint16_t u16(uint64_t offset) const { return readLE16(field(offset, 2)); }
  uint32_t u32(uint64_t offset) const { return readLE32(field(offset, 4)); }
  uint64_t u64(uint64_t offset) const {
    const uint8_t* p = field(offset, 8);
    return readLE32(p) | uint64_t{readLE32(p + 4)} << 32;
  }

private:
  const uint8_t* field(uint64_t offset, uint64_t size) const {
    // The sum is 64 bits wide, so the table offsets computed from 16-bit counts cannot wrap.
    // Reading 2 bytes at offset 7 of an 8-byte value gives 9 and throws.
    if (offset + size > m_length)
      throw std::out_of_range("Calibration field outside its record");
    return m_bytes + offset;
  }

  const uint8_t* m_bytes;
  uint32_t m_length;
};

bool isPresentNodeKXB(const EepromKXB& data, const EepromKXB::Node* node) {
  return node != nullptr && data.nodeHeader(node)[8] == 0;
}

// Accepts a null parent, so lookups can be chained without a check between them.
const EepromKXB::Node* childKXB(const EepromKXB& data, const EepromKXB::Node* parent,
                                uint32_t key) {
  if (parent == nullptr)
    return nullptr;
  uint32_t index = 0;
  const EepromKXB::Node* child = data.findChild(parent, key, &index);
  return isPresentNodeKXB(data, child) ? child : nullptr;
}

// Every field is read before info is changed, so a short record leaves info untouched. The date is
// packed as year, month, day: 15 March 2021 becomes 0x07E5030F.
void readDeviceRecordKXB(const NodeValueKXB& value, HardwareInfo& info) {
  const uint16_t variant = value.u16(2);
  const uint32_t serial = value.u32(4);
  const uint8_t revision = value.u8(12);
  const uint16_t year = value.u16(13);
  const uint16_t month = value.u16(15);
  const uint8_t day = value.u8(17);
  info.evidValue = variant == 0 ? 2 : variant;
  info.serialNumber = serial;
  info.calibrationDate = uint32_t{year} << 16 | uint32_t{month & 0xFFu} << 8 | day;
  info.pcbVersion.low = static_cast<uint16_t>(revision + 1);
}

void readTablesKXB(const NodeValueKXB& value, int channel, CalibrationKXB& calibration) {
  const uint32_t entries = value.u16(0);
  const uint8_t offsetSize = value.u8(4);
  const uint8_t gainSize = value.u8(5);
  if (offsetSize != 1 && offsetSize != 2)
    throw std::runtime_error("Unknown offset type");
  if (gainSize != 2)
    throw std::runtime_error("Unknown gain type");
  calibration.offsetDacKind = offsetSize;
  // The gains follow the whole offset table, including entries not used here. With 12 entries and
  // 2-byte offsets they start at 30, so range 0 has its offset at 12 and its gain at 36.
  const uint64_t gainTable = 6 + uint64_t{entries} * offsetSize;
  // At most entries 3 to 11 are used, giving ranges 0 to 8; a shorter table leaves the remaining
  // ranges unchanged.
  const uint32_t used = std::min(entries, kUsedEntriesKXB);
  for (uint32_t entry = kFirstRangeEntryKXB; entry < used; ++entry) {
    const uint32_t range = entry - kFirstRangeEntryKXB;
    const uint64_t offsetAt = 6 + uint64_t{entry} * offsetSize;
    calibration.offset[channel][range] = offsetSize == 1 ? value.u8(offsetAt) : value.u16(offsetAt);
    const double g = value.u16(gainTable + 2 * uint64_t{entry});
    // The stored value is a fraction added to 1, and the result is its reciprocal scaled by 32768:
    // 0 gives 32768, 32768 gives 21845 and 65535 gives 16384, so it always fits 16 bits.
    calibration.gain[channel][range] = static_cast<uint16_t>(std::lround(32768 / (g / 65536 + 1)));
  }
}

void readResistanceKXB(const NodeValueKXB& value, ResistanceCalibrationKXB& resistance) {
  const uint32_t w0 = value.u32(0);
  const uint32_t w1 = value.u32(4);
  const uint32_t w2 = value.u32(8);
  const uint32_t w3 = value.u32(12);
  // The first constant comes from the last word and has 16 fraction bits; the others have 8.
  resistance.r0 = w3 / 65536.0;
  resistance.r1 = w0 / 256.0;
  resistance.r2 = w1 / 256.0;
  resistance.r3 = w2 / 256.0;
}

void readChannelRecordKXB(const EepromKXB& data, const EepromKXB::Node* record,
                          CalibrationKXB& calibration) {
  const unsigned channel = NodeValueKXB(data, record).u8(0);
  // A record of a channel this instrument lacks addresses nothing here.
  if (channel >= kChannelCountKXB)
    return;
  const int c = static_cast<int>(channel);
  if (const auto* tables = childKXB(data, record, kKeyTablesKXB))
    readTablesKXB(NodeValueKXB(data, tables), c, calibration);
  // The flag is shared by all channels, so one accepted channel record without resistance
  // constants clears it for the whole instrument.
  if (const auto* resistance = childKXB(data, record, kKeyResistanceKXB))
    readResistanceKXB(NodeValueKXB(data, resistance), calibration.resistance[c]);
  else
    calibration.resistanceCalibrated = false;
}

void walkCalibrationKXB(const EepromKXB& data, CalibrationKXB& calibration, HardwareInfo& info) {
  const auto* device = childKXB(data, data.getRoot(), kKeyDeviceKXB);
  if (device == nullptr)
    return;
  readDeviceRecordKXB(NodeValueKXB(data, device), info);
  const auto* rate = childKXB(data, device, kKeyRateKXB);
  if (rate == nullptr)
    return;
  // The rate is a 64-bit fixed-point number with 24 fraction bits: a stored 2^24 means 1.0.
  calibration.maximumSampleRate =
    std::ldexp(static_cast<double>(NodeValueKXB(data, rate).u64(0)), -24);
  calibration.hasRateRecord = true;
  // Set before the loop, because the channel records can only clear it.
  calibration.resistanceCalibrated = true;
  uint32_t index = 0;
  for (const auto* record = data.findChild(rate, kKeyFirstChannelKXB, &index); record != nullptr;
       record = data.nextSibling(record))
    if (isPresentNodeKXB(data, record))
      readChannelRecordKXB(data, record, calibration);
}

}  // namespace

void readCalibrationKXB(const EepromKXB& deviceData, CalibrationKXB& calibration,
                        HardwareInfo& info) {
  // Values stored before an exception stay in calibration and info; nothing is rolled back.
  try {
    walkCalibrationKXB(deviceData, calibration, info);
  } catch (const std::exception&) {
    throw AbstractHardware::ENoCalibration();
  }
}

}  // namespace Zorvan
