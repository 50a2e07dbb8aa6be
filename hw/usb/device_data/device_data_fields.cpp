/*
 * Reads typed values out of device data chunks and decides whether stated rate limits can be used.
 * Optional fields fall back to 0, while the required ones throw. The rate helpers share
 * isStatedRateLimit, so a limit is accepted or ignored by the same test everywhere here.
 */
#include "usb/device_data/device_data_fields.h"

#include "core/byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Zorvan {

const IffChunk& deviceDataRoot(const IffChunk* root) {
  if (root == nullptr || root->getListType() != IffChunk::kRiff ||
      root->getId() != makeIffId("EINS"))
    throw std::runtime_error("Invalid root");
  return *root;
}

uint32_t chunkU32OrZero(const IffChunk* chunk) {
  return chunk != nullptr && chunk->getDataSize() >= 4 ? readLE32(chunk->getData()) : 0;
}

double chunkDoubleOrZero(const IffChunk* chunk) {
  double value = 0;
  // Copied because chunk data need not be aligned for a double.
  if (chunk != nullptr && chunk->getDataSize() >= sizeof value)
    std::memcpy(&value, chunk->getData(), sizeof value);
  return value;
}

bool isStatedRateLimit(double limit, double lowest) {
  // The test against 0 still counts when lowest is 0 or less.
  return std::isfinite(limit) && limit > 0 && limit >= lowest;
}

double statedRateLimitOr(double limit, double lowest, double fallback) {
  return isStatedRateLimit(limit, lowest) ? limit : fallback;
}

double rateWithinLimit(double rate, double limit, double lowest) {
  // With lowest 1, a rate of 100 under limit 60 gives 60; under limit 0 it stays 100.
  return isStatedRateLimit(limit, lowest) ? std::min(rate, limit) : rate;
}

double lowestStreamDataRate(double lowestSampleRate, size_t channelCount, uint32_t widestSample) {
  // 1000 samples per second on 2 channels of 4 bytes make 8000 bytes per second.
  return lowestSampleRate * static_cast<double>(channelCount) * widestSample;
}

uint8_t chunkFirstByteOrZero(const IffChunk* chunk) {
  return chunk != nullptr && chunk->getDataSize() >= 1 ? chunk->getData()[0] : 0;
}

const uint8_t* exactChunkData(const IffChunk& parent, const char (&name)[5], uint32_t size,
                              const char* text) {
  // Needs no null check, as a missing chunk throws.
  const IffChunk* chunk = parent.getChunk(makeIffId(name));
  if (chunk->getDataSize() != size)
    throw std::runtime_error(text);
  return chunk->getData();
}

std::string deviceDataModelName(const IffChunk& root) {
  const IffChunk* chunk = root.getChunk(makeIffId("MDLN"));
  if (chunk->getDataSize() == 0)
    throw std::runtime_error("Invalid model name");
  // Built from the length, so the text needs no terminator.
  return std::string(reinterpret_cast<const char*>(chunk->getData()), chunk->getDataSize());
}

PcbVersion deviceDataPcbVersion(const IffChunk& root) {
  const uint8_t* data = exactChunkData(root, "PCBV", 4, "Invalid pcbVersion");
  const uint32_t value = readLE32(data);
  if (value == 0)
    throw std::runtime_error("Invalid pcbVersion");
  // The low half comes first: 0x00020001 gives 1, then 2.
  return PcbVersion{static_cast<uint16_t>(value), static_cast<uint16_t>(value >> 16)};
}

}  // namespace Zorvan
