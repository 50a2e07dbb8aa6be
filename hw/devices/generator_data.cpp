// Waveform upload of the Generator: floating-point samples scaled to the
// instrument's raw type, raw samples fitted to a length it accepts.

#include "devices/generator.h"

#include "core/sample_helpers.h"
#include "devices/generator_numbering.h"

#include <zorvan/m.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Zorvan {

namespace {

// Scales a waveform into unsigned 16-bit codes: x * s + z in single
// precision, each step rounded, truncated to a 32-bit integer of which the
// low 16 bits are kept. Instruments were calibrated against exactly these
// codes, so -m may give 0 rather than 1.
void scaleToUInt16(const float* samples, uint64_t count, float largest, uint16_t* codes) {
  const auto type = DataRawType::UInt16;
  const double zero = getDataRawTypeZeroOffsetF64(type);
  const double scale = (getDataRawTypeMaxF64(type) - zero) / static_cast<double>(largest);
  // Below about 9.6e-35 the single-precision scale would be infinite and
  // every product NaN; such waveforms are scaled in double.
  if (scale > static_cast<double>(FLT_MAX)) {
    for (uint64_t i = 0; i < count; ++i) {
      const double product = static_cast<double>(samples[i]) * scale;
      const double shifted = product + zero;
      codes[i] = static_cast<uint16_t>(static_cast<int32_t>(shifted) & 0xFFFF);
    }
    return;
  }
  const auto s = static_cast<float>(scale);
  const auto z = static_cast<float>(zero);
  for (uint64_t i = 0; i < count; ++i) {
    const float product = samples[i] * s;
    const float shifted = product + z;
    codes[i] = static_cast<uint16_t>(static_cast<int32_t>(shifted) & 0xFFFF);
  }
}

bool allFinite(const float* samples, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (!std::isfinite(samples[i]))
      return false;
  return true;
}

// count samples of size bytes each, or false when that does not fit a size_t.
bool byteCount(uint64_t count, uint32_t size, size_t& bytes) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size)
    return false;
  bytes = static_cast<size_t>(count * size);
  return true;
}

}  // namespace

void Generator::fillRawData(DataRawType type, void* destination, uint64_t value, uint64_t count) {
  if (type != DataRawType::UInt16)
    throw std::invalid_argument("Unknown vt!");
  if (zorvan_m_set_u16(static_cast<uint16_t*>(destination), count, static_cast<uint16_t>(value)) !=
      0)
    throw std::runtime_error("zorvan_m_set failed");
}

bool Generator::setData(const float* samples, uint64_t count, uint32_t signalType) {
  if (signalType != SignalType::Arbitrary || !hasSignalType(signalType) || !isControllable())
    return false;
  if (samples == nullptr || count == 0)
    return setDataRaw(nullptr, 0, signalType);
  // Nothing is read of a waveform the instrument cannot hold.
  if (count > m_capabilities.dataLengthMax)
    return false;
  if (!allFinite(samples, count))
    throw NonFiniteSamples();
  // Only unsigned 16-bit instruments are known; any other raw type would
  // receive a flat waveform.
  const auto rawType = static_cast<DataRawType>(m_capabilities.dataRawType);
  if (rawType != DataRawType::UInt16)
    return false;
  float minimum = 0;
  float maximum = 0;
  if (zorvan_m_minmax_f32(samples, count, &minimum, &maximum) != 0)
    return false;
  const float largest = std::max(std::fabs(minimum), std::fabs(maximum));
  std::vector<uint16_t> codes(static_cast<size_t>(count));
  if (largest > 0)
    scaleToUInt16(samples, count, largest, codes.data());
  else
    fillRawData(rawType, codes.data(), getDataRawTypeZeroOffset(rawType), count);
  return setDataRaw(codes.data(), count, signalType);
}

bool Generator::setDataRaw(const void* samples, uint64_t count, uint32_t signalType) {
  if (signalType != SignalType::Arbitrary || !hasSignalType(signalType) || !isControllable())
    return false;
  const bool given = samples != nullptr && count != 0;
  if (samples != nullptr && count > m_capabilities.dataLengthMax)
    return false;
  const uint64_t length = verifyDataLengthFor(given ? count : m_capabilities.dataLengthMin, signalType);

  // The new waveform is built whole before anything is stored, so a failure
  // leaves the old one in place.
  const auto rawType = static_cast<DataRawType>(m_capabilities.dataRawType);
  const uint32_t sampleSize = getDataRawTypeSize(rawType);
  size_t bytes = 0;
  if (!byteCount(length, sampleSize, bytes))
    return false;
  std::vector<uint8_t> data(bytes, 0);
  if (!given)
    fillRawData(rawType, data.data(), getDataRawTypeZeroOffset(rawType), length);
  else if (length == count)
    std::copy_n(static_cast<const uint8_t*>(samples), bytes, data.data());
  else if (!resampleLinear(rawType, samples, count, data.data(), length))
    return false;

  // Bits below the converter's resolution are cleared.
  const uint8_t resolution = m_capabilities.resolution;
  if ((rawType == DataRawType::UInt16 || rawType == DataRawType::Int16) && length != 0 &&
      resolution >= 1 && resolution < 16) {
    const auto mask = static_cast<uint16_t>(0xFFFFu << (16 - resolution));
    auto* words = reinterpret_cast<uint16_t*>(data.data());
    zorvan_m_andc_u16(words, words, length, mask);
  }

  // A driver that fails to take the waveform leaves the old one stored.
  const uint64_t previousLength = m_settings.dataLength;
  const uint32_t previousMode = m_settings.mode;
  const bool lengthChanged = m_settings.data.empty() || previousLength != length;
  std::swap(m_settings.data, data);
  m_settings.dataLength = length;
  if (lengthChanged)
    fixMode();
  if (m_settings.signalType == SignalType::Arbitrary) {
    try {
      notify(&AbstractHardwareGenerator::setData);
    } catch (...) {
      std::swap(m_settings.data, data);
      m_settings.dataLength = previousLength;
      m_settings.mode = previousMode;
      throw;
    }
  }
  return true;
}

}  // namespace Zorvan
