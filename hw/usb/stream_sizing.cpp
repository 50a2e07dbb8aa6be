/*
 * Chooses sizes for streaming. sizeDataStream derives the size and number of buffers from the
 * wanted duration and the computer's memory. findDecimationFactor handles records too small to
 * fill two USB packets by looking for a faster rate and longer record that reduce exactly to the
 * requested ones.
 */
#include "usb/stream_sizing.h"

#include "usb/checked_integer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zorvan {
namespace {

constexpr uint64_t kOneGiB = uint64_t{1} << 30;
constexpr uint64_t kMinimumBuffers = 4;
constexpr int kFactorAttempts = 1000;
constexpr double kExact = 1e-12;

}  // namespace

StreamSizing sizeDataStream(uint64_t physicalMemory, uint32_t enabledChannels,
                            uint64_t samplesPerBuffer, uint32_t bytesPerSample,
                            uint16_t mostBuffers, double rate, double seconds) {
  const uint64_t unlimited = std::numeric_limits<uint64_t>::max();
  // Up to and including 1 GiB a fifth of the memory may be used, above that there is no limit. A
  // size of 0 wraps in the subtraction and so also counts as unlimited.
  const uint64_t budget = physicalMemory - 1 < kOneGiB ? physicalMemory / 5 : unlimited;
  StreamSizing sizing;
  sizing.bufferBytes = uint64_t{enabledChannels} * samplesPerBuffer * bytesPerSample;
  if (sizing.bufferBytes == 0)
    return sizing;
  // Rate 0, a non-finite rate or seconds must not reach a cast unchecked.
  const double wantedExact = rate * seconds / static_cast<double>(samplesPerBuffer);
  const uint64_t wanted =
    checkedInteger<uint64_t>(std::trunc(wantedExact), 0, unlimited, 0);
  const uint64_t fit = budget / sizing.bufferBytes;
  uint64_t count = std::min(fit, wanted);
  // At least 4 buffers are used even if the budget or duration asks for fewer. The caller's
  // maximum is applied last and can still go below that.
  if (count < 5)
    count = kMinimumBuffers;
  sizing.bufferCount = std::min<uint64_t>(count, mostBuffers);
  return sizing;
}

uint32_t findDecimationFactor(double& rate, uint64_t& recordLength, uint8_t resolution,
                              uint32_t enabledChannels, uint16_t maxPacketSize,
                              const StreamVerifier& verifier) {
  const uint64_t limit = 2 * uint64_t{maxPacketSize};
  // Samples take whole bytes, so 12 bits count as 2, and no enabled channel counts as one.
  const double bytesExact = std::ceil(resolution * 0.125) *
                            std::max<uint32_t>(enabledChannels, 1) *
                            static_cast<double>(recordLength);
  const uint64_t bytes = checkedInteger<uint64_t>(std::trunc(bytesExact), 0,
                                                  std::numeric_limits<uint64_t>::max(), 0);
  if (bytes >= limit || bytes == 0)
    return 1;
  // The loop increments before its first try, so the search starts just above the limit. With
  // 512-byte packets and a 100-byte record, 1024 / 100 gives 10 and 11 is tried first.
  uint64_t factor = limit / bytes;
  const double ratio = rate / static_cast<double>(recordLength);
  // A rate of 0 (or worse) has no factor: r / ratio would divide by 0.
  if (!(ratio > 0) || !std::isfinite(ratio))
    return 0;
  for (int attempt = 0; attempt < kFactorAttempts; ++attempt) {
    ++factor;
    const double f = static_cast<double>(factor);
    const double r = verifier.sampleRate(rate * f);
    // Dividing by the ratio keeps the record's duration the same at the rate the verifier actually
    // granted.
    const uint64_t l = verifier.recordLength(checkedInteger<uint64_t>(
      r / ratio, 0, std::numeric_limits<uint64_t>::max(), 0));
    // The verifier may adjust both values, so a factor counts only if dividing by it restores the
    // request. The caller's variables change only on success, and 0 means no factor was found.
    if (std::fabs(r / f - rate) <= kExact &&
        std::fabs(static_cast<double>(l) / f - static_cast<double>(recordLength)) <= kExact) {
      rate = r;
      recordLength = l;
      return static_cast<uint32_t>(factor);
    }
  }
  return 0;
}

}  // namespace Zorvan
