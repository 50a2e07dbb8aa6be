/*
 * Turns the chunk tree of the device data into one KxfDeviceData. The parse checks the root, reads
 * identity from it, then limits and calibration from the ESCP list, and last the ECHN list of each
 * channel. Optional chunks are looked up with findChunk and leave the struct's default when
 * absent, while blocks of fixed size must match exactly. A standard exception thrown on the way
 * leaves the public function as ENoCalibration, so callers get a complete result or none.
 */
#include "usb/kxf/kxf_device_data.h"

#include "core/byte_order.h"
#include "devices/abstract_hardware.h"
#include "models/kxf/capabilities_kxf.h"
#include "usb/device_data/device_data_fields.h"

#include <cstring>
#include <stdexcept>

namespace Zorvan {
namespace {

// Must equal the size of KxfChannelData::resistanceRecord, because the copy below writes this many
// bytes into it.
constexpr uint32_t kKxfResistanceRecordSize = 68;
// Bytes of the widest sample a stream carries.
constexpr uint32_t kWidestSampleKXF = 2;

// A short chunk reads as 0 instead of failing, and bytes after the fourth are ignored.
uint32_t kxfU32OrZero(const IffChunk& chunk) {
  return chunk.getDataSize() >= 4 ? readLE32(chunk.getData()) : 0;
}

// Copied with memcpy because chunk data need not be aligned for a double; fewer than eight bytes
// give 0.0.
double kxfDouble(const IffChunk& chunk) {
  double value = 0.0;
  if (chunk.getDataSize() >= sizeof value)
    std::memcpy(&value, chunk.getData(), sizeof value);
  return value;
}

// Accepts the null that findChunk gives for an absent chunk, so an absent or empty flag reads as
// false. Only the first byte counts.
bool kxfBool(const IffChunk* chunk) {
  return chunk != nullptr && chunk->getDataSize() >= 1 && chunk->getData()[0] != 0;
}

// The target's current size is the required size, so it must be sized before the call; the
// defaults of KxfDeviceData do that, for example 120 bytes for BRGA.
void kxfExactBytes(const IffChunk& parent, uint32_t id, std::vector<uint8_t>& target) {
  const IffChunk* chunk = parent.getChunk(id);
  if (chunk->getDataSize() != target.size())
    throw std::length_error("Invalid size");
  std::memcpy(target.data(), chunk->getData(), target.size());
}

void kxfReadChannel(const IffChunk& list, KxfDeviceData& data) {
  const IffChunk* number = list.findChunk(makeIffId("NUM "));
  const uint32_t index = number != nullptr ? kxfU32OrZero(*number) : 0;
  // Returns before the size checks below, so a list for a channel beyond the four is skipped and
  // cannot fail the parse. A list without a number counts as channel 0.
  if (index > 3)
    return;
  KxfChannelData channel;
  channel.earthLock = kxfBool(list.getChunk(makeIffId("ECHS")));
  channel.linkTest = kxfBool(list.getChunk(makeIffId("ECHC")));
  const IffChunk* bandwidths = list.getChunk(makeIffId("ECHB"));
  if (bandwidths->getDataSize() != sizeof channel.bandwidths)
    throw std::length_error("Invalid size");
  std::memcpy(channel.bandwidths.data(), bandwidths->getData(), sizeof channel.bandwidths);
  channel.echeFlag = kxfBool(list.findChunk(makeIffId("ECHE")));
  // EOHM wins when both forms are there; EOH2 is looked up only without it. With neither, the
  // channel keeps resistance false and a zeroed record.
  const IffChunk* record = list.findChunk(makeIffId("EOHM"));
  uint16_t kind = 1;
  if (record == nullptr) {
    record = list.findChunk(makeIffId("EOH2"));
    kind = 2;
  }
  if (record != nullptr) {
    if (record->getDataSize() != kKxfResistanceRecordSize)
      throw std::length_error("Invalid size");
    std::memcpy(channel.resistanceRecord.data(), record->getData(), kKxfResistanceRecordSize);
    // The kind is shared by the whole device: the last list that holds a record sets it, and lists
    // without one leave it alone.
    data.resistanceKind = kind;
    // An EOHM record alone enables resistance; an EOH2 record also needs a non-zero ECHO.
    channel.resistance = kind == 1 || kxfBool(list.findChunk(makeIffId("ECHO")));
  }
  // A later list of the same channel replaces the earlier one whole.
  data.channels[index] = channel;
}

KxfDeviceData kxfParseTree(const EepromIFF& deviceData) {
  const IffChunk* root = deviceData.getRoot();
  if (root == nullptr || root->getListType() != IffChunk::kRiff ||
      root->getId() != makeIffId("EINS"))
    throw std::logic_error("Invalid root");
  KxfDeviceData data;
  data.calibrationDate = kxfU32OrZero(*root->getChunk(makeIffId("CALD")));
  data.serialNumber = kxfU32OrZero(*root->getChunk(makeIffId("ESN ")));
  if (const IffChunk* evid = root->findChunk(makeIffId("EVID")); evid && evid->getDataSize() >= 4)
    data.evid = readLE32(evid->getData());
  if (const IffChunk* ewar = root->findChunk(makeIffId("EWAR")); ewar && ewar->getDataSize() >= 1)
    data.ewar = ewar->getData()[0];
  if (const IffChunk* name = root->findChunk(makeIffId("MDLN")); name && name->getDataSize() > 0)
    data.nameSuffix.assign(reinterpret_cast<const char*>(name->getData()), name->getDataSize());
  if (const IffChunk* pcb = root->findChunk(makeIffId("PCBV")); pcb && pcb->getDataSize() == 4)
    data.pcbVersion = readLE32(pcb->getData());
  // The default is 0, so a PCBV chunk that is absent or not exactly four bytes fails here as well
  // as a stored 0.
  if (data.pcbVersion == 0)
    throw std::length_error("Invalid pcbVersion");

  const IffChunk* escp = root->getList(IffChunk::kRiff, makeIffId("ESCP"));
  if (const IffChunk* reso = escp->findChunk(makeIffId("RESO"))) {
    // One byte per resolution, one to four of them; they replace the default list 8, 12, 14, 16 as
    // a whole.
    if (reso->getDataSize() < 1 || reso->getDataSize() > 4)
      throw std::length_error("Invalid resolutions size");
    data.resolutions.assign(reso->getData(), reso->getData() + reso->getDataSize());
  }
  if (const IffChunk* fopp = escp->findChunk(makeIffId("FOPP"))) {
    data.frequencyOffset = kxfDouble(*fopp);
    data.frequencyOffsetApplies = true;
    data.frequencyOffsetStored = true;
  }
  // The current value, still the default of 2e8, is passed as the fallback for a stated rate below
  // what four channels of two-byte samples need at the lowest sample rate.
  if (const IffChunk* drms = escp->findChunk(makeIffId("DRMS")); drms && drms->getDataSize() >= 8)
    data.maxStreamDataRate = statedRateLimitOr(
      kxfDouble(*drms),
      lowestStreamDataRate(kSampleRateMinKXF, data.channels.size(), kWidestSampleKXF),
      data.maxStreamDataRate);
  if (const IffChunk* rlmb = escp->findChunk(makeIffId("RLMB")); rlmb && rlmb->getDataSize() >= 4)
    data.maxBlockRecordLength = readLE32(rlmb->getData());
  data.ehss = kxfBool(escp->findChunk(makeIffId("EHSS")));
  const IffChunk* amfm = escp->findChunk(makeIffId("AMFM"));
  // Six doubles or nothing: a short chunk must not be read past its end.
  if (amfm == nullptr || amfm->getDataSize() < sizeof data.maxSampleRates)
    throw std::length_error("Invalid Max sample rate");
  std::memcpy(data.maxSampleRates.data(), amfm->getData(), sizeof data.maxSampleRates);
  kxfExactBytes(*escp, makeIffId("BRGA"), data.branchGains);
  kxfExactBytes(*escp, makeIffId("EDRA"), data.rangeAdjustments);
  kxfExactBytes(*escp, makeIffId("EFSG"), data.fullScale);
  kxfExactBytes(*escp, makeIffId("EOFF"), data.offsets);
  for (const IffChunk* list = escp->findList(IffChunk::kRiff, makeIffId("ECHN")); list != nullptr;
       list = list->findNextList(IffChunk::kRiff, makeIffId("ECHN")))
    kxfReadChannel(*list, data);
  return data;
}

}  // namespace

KxfDeviceData parseKxfDeviceData(const EepromIFF& deviceData) {
  try {
    return kxfParseTree(deviceData);
  } catch (const std::exception&) {
    throw AbstractHardware::ENoCalibration();
  }
}

}  // namespace Zorvan
