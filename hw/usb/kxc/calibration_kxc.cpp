/*
 * Reads the identification, the scope calibration and the generator calibration from the IFF tree
 * in the device data. parseDeviceDataKXC and parseGeneratorCalibrationKXC both begin with
 * parseIdentificationKXC, which checks the root and returns it, and then descend into their own
 * list. Required chunks of the wrong size throw, whereas optional ones that are absent or
 * unsuitable mostly leave the target's defaults in place. rawRangeKXC later picks a channel's raw
 * limits from the tables filled here.
 */
#include "usb/kxc/calibration_kxc.h"

#include "usb/kxc/generator_calibration_kxc.h"

#include "core/byte_order.h"
#include "core/iff_chunk.h"
#include "models/kxc/capabilities_kxc.h"
#include "usb/device_data/device_data_fields.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint32_t kKxcThirdChannelSize = 626;

// For chunks the parse cannot do without. The exact size check is what allows callers to copy a
// fixed number of bytes from the returned pointer.
const uint8_t* exactChunkKXC(const IffChunk& list, const char (&name)[5], uint32_t size) {
  const IffChunk* chunk = list.getChunk(makeIffId(name));
  if (chunk->getDataSize() != size)
    throw std::length_error("Invalid size");
  return chunk->getData();
}

// An optional chunk of exactly size bytes; null when absent or of another
// size.
const uint8_t* optionalExactChunkKXC(const IffChunk& list, const char (&name)[5], uint32_t size) {
  const IffChunk* chunk = list.findChunk(makeIffId(name));
  return chunk != nullptr && chunk->getDataSize() == size ? chunk->getData() : nullptr;
}

// Accepts longer chunks, of which callers read just the leading bytes.
const IffChunk* atLeastChunkKXC(const IffChunk& list, const char (&name)[5], uint32_t size) {
  const IffChunk* chunk = list.findChunk(makeIffId(name));
  return chunk != nullptr && chunk->getDataSize() >= size ? chunk : nullptr;
}

// Copied because chunk data need not be aligned for a double.
double readDoubleKXC(const uint8_t* p) {
  double value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

void readWordsKXC(const uint8_t* p, uint16_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i)
    words[i] = readLE16(p + 2 * i);
}

// The length comes from the target, so the size the caller had checked must be at least N.
template <size_t N>
void copyBytesKXC(std::array<uint8_t, N>& target, const uint8_t* source) {
  std::memcpy(target.data(), source, N);
}

void parseScopeListKXC(const IffChunk& scope, KxcCalibration& c) {
  // A limit that states no rate counts as missing: its default holds.
  if (const IffChunk* rates = scope.findChunk(makeIffId("ESFM"))) {
    // Starting from the current limits lets a short chunk state only the first rates: 16 bytes
    // replace two and leave the third. The byte count is capped so that a longer chunk cannot
    // overrun the array.
    std::array<double, 3> stated = c.maxSampleRates;
    const uint32_t bytes = std::min<uint32_t>(rates->getDataSize(), sizeof stated);
    std::memcpy(stated.data(), rates->getData(), bytes);
    for (size_t i = 0; i < stated.size(); ++i)
      c.maxSampleRates[i] = statedRateLimitOr(stated[i], kSampleRateMinKXC, c.maxSampleRates[i]);
  }
  if (const IffChunk* chunk = atLeastChunkKXC(scope, "DRMS", 8))
    c.maxStreamRate = readDoubleKXC(chunk->getData());
  if (const IffChunk* chunk = atLeastChunkKXC(scope, "RLMB", 4))
    c.maxRecordLength = readLE32(chunk->getData());
  // The chunk's presence alone marks the offset as valid; one with fewer than 8 bytes counts as an
  // offset of 0.
  if (const IffChunk* chunk = scope.findChunk(makeIffId("FOPP"))) {
    c.oscillatorOffsetValid = true;
    c.oscillatorOffset = chunk->getDataSize() > 7 ? readDoubleKXC(chunk->getData()) : 0.0;
  }
  copyBytesKXC(c.fullScale, exactChunkKXC(scope, "EFSG", 4));
  // Entry 0 belongs to 8 bits and is fixed at 0 to 255. The six-byte chunks fill entries 1 to 3,
  // for 12 bits, 14 bits and everything else, the order in which rawRangeKXC looks them up.
  c.rawMinimum[0] = 0;
  if (const uint8_t* p = optionalExactChunkKXC(scope, "EDMI", 6))
    readWordsKXC(p, c.rawMinimum.data() + 1, 3);
  c.rawMaximum[0] = 255;
  if (const uint8_t* p = optionalExactChunkKXC(scope, "EDMA", 6))
    readWordsKXC(p, c.rawMaximum.data() + 1, 3);
}

// The voltage channel's chunks; answers whether it held resistance-source
// data that fits the kind found so far (and updates the kind).
bool parseVoltageChannelKXC(const IffChunk& list, uint32_t number, KxcCalibration& c) {
  KxcChannelCalibration& channel = c.channels[number];
  // Only channel 0 has gains for mode 0, because all cores serve that channel there.
  if (number == 0)
    copyBytesKXC(channel.gainsMode0, exactChunkKXC(list, "EBGS", 72));
  copyBytesKXC(channel.gainsMode1, exactChunkKXC(list, "EBGD", 36));
  copyBytesKXC(channel.gainsMode2, exactChunkKXC(list, "EBGQ", 18));
  copyBytesKXC(channel.gainsMode3, exactChunkKXC(list, "BGQP", 18));
  readWordsKXC(exactChunkKXC(list, "EOFF", 72), channel.offsets.data(), 36);
  if (const uint8_t* p = optionalExactChunkKXC(list, "EETC", 32))
    std::memcpy(channel.temperatureCoefficients.data(), p, 32);
  // A resistance chunk's name, its exact size and the kind it stands for.
  struct Source {
    char name[5];
    uint32_t size;
    uint16_t kind;
  };
  static constexpr Source kSources[] = {{"EOHM", 16, 1}, {"EOH2", 16, 2}, {"EOH3", 32, 3}};
  for (const Source& source : kSources) {
    // Once a kind is known only that kind is accepted, so two channels cannot end up with
    // different ones. If channel 0 brings EOHM and channel 1 only EOH2, channel 1 answers false
    // and parseChannelListsKXC drops the kind.
    if (c.resistanceKind != 0 && c.resistanceKind != source.kind)
      continue;
    if (const uint8_t* p = optionalExactChunkKXC(list, source.name, source.size)) {
      c.resistanceKind = source.kind;
      channel.resistanceSource.assign(p, p + source.size);
      return true;
    }
  }
  return false;
}

void parseChannelListsKXC(const IffChunk& scope, KxcCalibration& c) {
  const uint32_t list = makeIffId("RIFF");
  const uint32_t form = makeIffId("ECHN");
  uint32_t withResistance = 0;
  for (const IffChunk* channel = scope.getList(list, form); channel != nullptr;
       channel = channel->findNextList(list, form)) {
    const IffChunk* numberChunk = atLeastChunkKXC(*channel, "NUM ", 4);
    // A channel list without a number is read as channel 0. Numbers above 2 are passed over.
    const uint32_t number = numberChunk != nullptr ? readLE32(numberChunk->getData()) : 0;
    if (number <= 1) {
      withResistance += parseVoltageChannelKXC(*channel, number, c) ? 1 : 0;
    } else if (number == 2) {
      const uint8_t* p = exactChunkKXC(*channel, "CHCD", kKxcThirdChannelSize);
      c.thirdChannel.assign(p, p + kKxcThirdChannelSize);
    }
  }
  // Resistance measurement needs source data in both voltage channels. Kind 3 also needs a
  // ten-byte EOH3 chunk in the scope list itself, apart from the 32-byte chunks of the same name
  // in the channels. Where something is missing the kind returns to 0, although bytes already
  // stored in a channel remain there.
  if (withResistance == 2 && c.resistanceKind == 3) {
    if (const uint8_t* p = optionalExactChunkKXC(scope, "EOH3", 10)) {
      std::array<uint16_t, 5> words{};
      readWordsKXC(p, words.data(), words.size());
      c.resistanceSourceWords = words;
    } else {
      c.resistanceKind = 0;
    }
  } else if (withResistance != 2) {
    c.resistanceKind = 0;
  }
}

}  // namespace

const IffChunk& parseIdentificationKXC(const EepromIFF& deviceData, KxcIdentification& id) {
  const IffChunk* root = deviceData.getRoot();
  if (root == nullptr || root->getListType() != IffChunk::kRiff ||
      root->getId() != makeIffId("EINS"))
    throw std::logic_error("Invalid root");
  const IffChunk* record = root->getChunk(makeIffId("EIDT"));
  // 34 bytes is the least accepted; a longer record is kept whole.
  if (record->getDataSize() < 34)
    throw std::length_error("Invalid size");
  id.record.assign(record->getData(), record->getData() + record->getDataSize());
  if (const IffChunk* name = root->findChunk(makeIffId("MDLN"))) {
    const char* text = reinterpret_cast<const char*>(name->getData());
    // The text may fill its chunk without a terminating zero, so the chunk size bounds the search
    // for the end.
    id.nameSuffix = text == nullptr ? std::string() : std::string(text, strnlen(text, name->getDataSize()));
  }
  if (const uint8_t* p = optionalExactChunkKXC(*root, "PCBV", 4))
    id.pcbVersion = PcbVersion{readLE16(p), readLE16(p + 2)};
  if (const IffChunk* flags = root->findChunk(makeIffId("EWAR")))
    id.flags = flags->getDataSize() > 0 ? flags->getData()[0] : 0;
  return *root;
}

void parseDeviceDataKXC(const EepromIFF& deviceData, KxcCalibration& c, KxcIdentification& id) {
  const IffChunk* root = &parseIdentificationKXC(deviceData, id);
  // The cast to a signed type keeps temperatures below zero: 0xFFFF reads as -1.
  if (const IffChunk* chunk = atLeastChunkKXC(*root, "ETMP", 2))
    c.calibrationTemperature = static_cast<int16_t>(readLE16(chunk->getData()));
  const IffChunk* scope = root->getList(IffChunk::kRiff, makeIffId("ESCP"));
  parseScopeListKXC(*scope, c);
  parseChannelListsKXC(*scope, c);
}

KxcRawRange rawRangeKXC(const KxcCalibration& c, uint8_t resolution, uint32_t adcMode) {
  KxcRawRange range;
  // Mode 3 at 12 bits takes the 14-bit entry and drops two bits instead of using the 12-bit entry:
  // a maximum of 16383 becomes 4095 and a zero of 8192 becomes 2048.
  if (adcMode == 3 && resolution == 12) {
    range.minimum = c.rawMinimum[2] >> 2;
    range.zero = c.rawZero[2] >> 2;
    range.maximum = c.rawMaximum[2] >> 2;
  } else {
    const size_t i = resolution == 8 ? 0 : resolution == 12 ? 1 : resolution == 14 ? 2 : 3;
    range.minimum = c.rawMinimum[i];
    range.zero = c.rawZero[i];
    range.maximum = c.rawMaximum[i];
  }
  // Signed: a damaged table may put the zero outside the limits.
  range.maximumReachable = static_cast<int64_t>(range.zero) - static_cast<int64_t>(range.minimum) <=
                           static_cast<int64_t>(range.maximum) - static_cast<int64_t>(range.zero);
  return range;
}


namespace {

// Code chunks hold 12-bit codes in the upper bits of little-endian words.
template <size_t N>
void readCodesKXC(const uint8_t* p, uint16_t* codes) {
  // A stored word of 0xABC0 yields the code 0xABC.
  readWordsKXC(p, codes, N);
  for (size_t i = 0; i < N; ++i)
    codes[i] = static_cast<uint16_t>(codes[i] >> 4);
}

// Without measured values the codes stand for 0 to 100 % of the range's
// full scale in tenths, and 105 %.
constexpr double kDefaultAmplitudePointsKXC[KxcGeneratorCalibration::amplitudePoints] = {
  0, 1.2, 2.4, 3.6, 4.8, 6.0, 7.2, 8.4, 9.6, 10.8, 12.0, 12.6};
// One factor per range for the default points, so the last point, 12.6, stands for 0.126, 1.26 and
// 12.6.
constexpr double kAmplitudeUnitsKXC[KxcGeneratorCalibration::rangeCount] = {0.01, 0.1, 1};

}  // namespace

void parseGeneratorCalibrationKXC(const EepromIFF& deviceData, KxcGeneratorCalibration& g,
                                  KxcIdentification& id) {
  using G = KxcGeneratorCalibration;
  // Comes first, so id is already filled if a later generator chunk throws.
  const IffChunk& root = parseIdentificationKXC(deviceData, id);
  const IffChunk& list = *root.getList(IffChunk::kRiff, makeIffId("EGEN"));

  // The chunk's size alone tells the two layouts apart: one fine-offset row for each range, or a
  // single table for all ranges. newForm records which one was filled, and the table of the other
  // form is not written.
  const IffChunk* fine = list.getChunk(makeIffId("EFOF"));
  if (fine->getDataSize() == 2 * G::rangeCount * G::fineOffsetPoints) {
    g.newForm = true;
    for (size_t r = 0; r < G::rangeCount; ++r)
      readCodesKXC<G::fineOffsetPoints>(fine->getData() + 2 * G::fineOffsetPoints * r,
                                        g.offsetFineByAmplitude[r].data());
  } else if (fine->getDataSize() == 2 * G::offsetPoints) {
    g.newForm = false;
    readCodesKXC<G::offsetPoints>(fine->getData(), g.offsetFine.data());
  } else {
    throw std::length_error("Invalid size");
  }
  // This EOFF lies in the generator's list and has nothing to do with the channel chunk of the
  // same name.
  readCodesKXC<G::offsetPoints>(exactChunkKXC(list, "EOFF", 2 * G::offsetPoints),
                                g.offsetCoarse.data());
  // The ranges follow one another in the chunk, each with amplitudePoints words, so row r starts 2
  // * amplitudePoints * r bytes in.
  const uint8_t* codes = exactChunkKXC(list, "EGAI", 2 * G::rangeCount * G::amplitudePoints);
  for (size_t r = 0; r < G::rangeCount; ++r)
    readCodesKXC<G::amplitudePoints>(codes + 2 * G::amplitudePoints * r,
                                     g.amplitudeCodes[r].data());

  // Measured values are used for all ranges or for none: a chunk of another size is treated as
  // absent, and every point then gets its default.
  const uint8_t* values = optionalExactChunkKXC(list, "EGAR", 8 * G::rangeCount * G::amplitudePoints);
  for (size_t r = 0; r < G::rangeCount; ++r)
    for (size_t i = 0; i < G::amplitudePoints; ++i)
      g.amplitudeValues[r][i] = values != nullptr
                                  ? readDoubleKXC(values + 8 * (G::amplitudePoints * r + i))
                                  : kDefaultAmplitudePointsKXC[i] * kAmplitudeUnitsKXC[r];
  // Without this chunk the corrections are set to 0 explicitly, so nothing from an earlier parse
  // remains.
  const uint8_t* corrections =
    optionalExactChunkKXC(list, "EGAO", 8 * G::rangeCount * G::fineOffsetPoints);
  for (size_t r = 0; r < G::rangeCount; ++r)
    for (size_t i = 0; i < G::fineOffsetPoints; ++i)
      g.offsetCorrections[r][i] =
        corrections != nullptr ? readDoubleKXC(corrections + 8 * (G::fineOffsetPoints * r + i))
                               : 0.0;
  // Unlike the tables above, the corner frequencies and the limits after them keep whatever g
  // already held when their chunk is missing or unsuitable.
  if (const uint8_t* p = optionalExactChunkKXC(list, "CFRQ", 8 * G::rangeCount))
    for (size_t r = 0; r < G::rangeCount; ++r)
      g.cornerFrequencies[r] = readDoubleKXC(p + 8 * r);
  if (const IffChunk* chunk = atLeastChunkKXC(list, "ESFM", 8))
    g.maxSampleFrequency = readDoubleKXC(chunk->getData());
  if (const IffChunk* chunk = atLeastChunkKXC(list, "ESIF", 8))
    g.maxSignalFrequency = readDoubleKXC(chunk->getData());
  if (const IffChunk* chunk = atLeastChunkKXC(list, "EDLM", 4))
    g.dataLengthLimit = readLE32(chunk->getData());
}

}  // namespace Zorvan
