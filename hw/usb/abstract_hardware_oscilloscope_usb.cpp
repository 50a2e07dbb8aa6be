/*
 * Carries samples and measurement events from the USB data stream to the caller. A getData call
 * reads through readData and hands the achieved count to postProcessData, which shifts and clips
 * the channels in parallel and waits for them. Events come in through postUsbEvent on the USB
 * library's thread and reach onUsbEvent on the event loop, unless stopsInEventQueue says they
 * belong to a stopped stream; stopDataStream raises that count and the stream's stop event lowers
 * it. Reads and post-processing depend on measureMode, rawType, channels, shift and clip, so a
 * start has to set these first.
 */
#include "usb/abstract_hardware_oscilloscope_usb.h"

#include "core/sample_helpers.h"
#include "core/thread_pool_task.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "usb/stream_buffer_read.h"
#include "usb/stream_sizing.h"

#include <zorvan/core.h>
#include <zorvan/m.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace Zorvan {
namespace {

// A raw limit of the driver as a bound of an unsigned kernel type.
template <typename Sample>
Sample kernelBound(int64_t value) {
  // Clamped before the cast, because a bare cast would wrap: for 8-bit samples a limit of 300
  // becomes 255 instead of 44, and -5 becomes 0 instead of 251.
  return static_cast<Sample>(
    std::clamp<int64_t>(value, 0, std::numeric_limits<Sample>::max()));
}

// Works in place, with the same array as source and target. Shift and clip together go through one
// combined kernel, so the samples are passed over once; with neither, they stay untouched.
template <typename Sample>
void shiftAndClipUnsigned(Sample* samples, uint32_t count, uint8_t shift, bool clip,
                          int64_t minimum, int64_t maximum) {
  const Sample low = kernelBound<Sample>(minimum);
  const Sample high = kernelBound<Sample>(maximum);
  // Every sample type that is not one byte wide takes the u16 kernels, so the template suits 8-bit
  // and 16-bit samples only.
  if constexpr (sizeof(Sample) == 1) {
    if (clip && shift != 0)
      zorvan_m_shr_clip_u8(samples, samples, count, shift, low, high);
    else if (clip)
      zorvan_m_clip_u8(samples, samples, count, low, high);
    else if (shift != 0)
      zorvan_m_shr_u8(samples, samples, count, shift);
  } else {
    if (clip && shift != 0)
      zorvan_m_shr_clip_u16(samples, samples, count, shift, low, high);
    else if (clip)
      zorvan_m_clip_u16(samples, samples, count, low, high);
    else if (shift != 0)
      zorvan_m_shr_u16(samples, samples, count, shift);
  }
}

}  // namespace

AbstractHardwareOscilloscopeUSB::AbstractHardwareOscilloscopeUSB(uint16_t channelCount)
    : AbstractHardwareOscilloscope(channelCount), channels(channelCount) {
  // The virtual base that holds usbio is built before this body runs, so the pointer already has
  // its final value here. Without a device the stream limits keep their defaults.
  if (usbio != nullptr) {
    capabilities.streamMemoryMax = usbio->dataStreamMemorySizeMax();
    capabilities.streamDataRateMax = usbio->dataStreamRateMax();
  }
}

AbstractHardwareOscilloscopeUSB::~AbstractHardwareOscilloscopeUSB() = default;

void AbstractHardwareOscilloscopeUSB::onUsbEvent(uint32_t event) {
  switch (event) {
    case usbEventDataReady: eventDataReady(); break;
    case usbEventOverflow: eventDataOverflow(); break;
    case usbEventTriggered: eventTriggered(); break;
    // Device removal takes this way, so a derived driver that overrides onUsbEvent must keep
    // passing on what it does not handle.
    default: AbstractHardwareUSB::onUsbEvent(event); break;
  }
}

void AbstractHardwareOscilloscopeUSB::postUsbEvent(uint32_t event) {
  if (event == usbEventDataReady || event == usbEventOverflow || event == usbEventTriggered) {
    // A full buffer of a stopped stream would otherwise be tagged with the
    // run present now, and a restarted measurement would count it as one of
    // its own buffers, which its ring does not hold.
    if (stopsInEventQueue.load() != 0)
      return;
    postRunEvent(measurementEventTask(event));
    return;
  }
  if (event == usbEventStreamStopped) {
    uint32_t stops = stopsInEventQueue.load();
    // The count may change on another thread meanwhile; a failed exchange reloads stops and tries
    // again. A stop event that arrives at 0 leaves it at 0: a plain decrement would wrap to
    // 4294967295, and later measurement events would be dropped.
    while (stops != 0 && !stopsInEventQueue.compare_exchange_weak(stops, stops - 1)) {
    }
  }
  AbstractHardwareUSB::postUsbEvent(event);
}

std::function<void()> AbstractHardwareOscilloscopeUSB::measurementEventTask(uint32_t event) {
  return usbEventTask(event);
}

uint32_t AbstractHardwareOscilloscopeUSB::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                             uint8_t* out, uint32_t* outLength) noexcept {
  const uint32_t answer = AbstractHardwareOscilloscope::io(code, in, inLength, out, outLength);
  // Only UnknownCode moves on to the USB codes. Any other answer, an error included, is final, so
  // a code known to both bases is answered by the oscilloscope.
  if (answer != IoResult::UnknownCode)
    return answer;
  return AbstractHardwareUSB::io(code, in, inLength, out, outLength);
}

DataRawType AbstractHardwareOscilloscopeUSB::getDataRawType(uint16_t channel) {
  if (channel < channels.size() && channels[channel].coupling == kUnipolarCoupling)
    return DataRawType::Float32;
  return rawType;
}

uint32_t AbstractHardwareOscilloscopeUSB::getData(void* const* buffers, uint16_t channelCount,
                                                  uint32_t start, uint32_t length) {
  // Only the samples that were really read are post-processed: if 600 of 1000 requested samples
  // arrive, 600 are shifted and clipped.
  return postProcessData(buffers, channelCount, readData(buffers, channelCount, start, length));
}

std::vector<bool> AbstractHardwareOscilloscopeUSB::enabledChannels() const {
  std::vector<bool> enabled;
  enabled.reserve(channels.size());
  for (const ChannelRecord& channel : channels)
    enabled.push_back(channel.enabled);
  return enabled;
}

size_t AbstractHardwareOscilloscopeUSB::enabledChannelCount() const {
  return static_cast<size_t>(
    std::count_if(channels.begin(), channels.end(), [](const ChannelRecord& c) { return c.enabled; }));
}

uint64_t AbstractHardwareOscilloscopeUSB::physicalMemorySize() const {
  return zorvan_core_memory_get_physical_size();
}

uint32_t AbstractHardwareOscilloscopeUSB::startDataStream(uint64_t samplesPerBuffer,
                                                          uint16_t mostBuffers, double rate,
                                                          double seconds) {
  const StreamSizing sizing =
    sizeDataStream(physicalMemorySize(), static_cast<uint32_t>(enabledChannelCount()),
                   samplesPerBuffer, getDataRawTypeSize(rawType), mostBuffers, rate, seconds);
  // A buffer of 4 GiB or more cannot be answered; nothing is started then.
  if (sizing.bufferBytes == 0 || sizing.bufferBytes > std::numeric_limits<uint32_t>::max())
    return 0;
  // Runs before the start call because the first full buffer may be reported on the USB thread at
  // once. If dataStreamStart throws, the hook has already run, and the override's class has to
  // undo what it began.
  streamStarting();
  usbio->dataStreamStart(streamEndpoint, sizing.bufferBytes, sizing.bufferCount);
  return static_cast<uint32_t>(sizing.bufferBytes);
}

void AbstractHardwareOscilloscopeUSB::stopDataStream() {
  // Counted before the stop event can be queued, so that it never comes
  // through first. A stop that failed queued none.
  ++stopsInEventQueue;
  try {
    usbio->dataStreamStop();
  } catch (...) {
    // Takes the count back, as no stop event will do so. Left raised, it would make postUsbEvent
    // drop the events of a stream that is still running.
    --stopsInEventQueue;
    throw;
  }
}

uint32_t AbstractHardwareOscilloscopeUSB::readData(void* const* buffers, uint16_t channelCount,
                                                   uint32_t start, uint32_t length) {
  if (measureMode != measureModeStream)
    return 0;
  const std::vector<bool> enabled = enabledChannels();
  // With no channel enabled there is nothing to copy: the full length is reported as read and the
  // buffers stay as they were.
  if (std::find(enabled.begin(), enabled.end(), true) == enabled.end())
    return length;
  // Held until the function returns, so the copy out of the ring ends before the buffer is
  // released.
  USBIO::BufferLock lock(*usbio);
  if (lock.data() == nullptr || lock.size() == 0)
    return 0;
  StreamBuffer buffer;
  buffer.data = lock.data();
  buffer.bytes = lock.size();
  // The size of the samples as streamed, from rawType. getDataRawType can answer Float32 for a
  // channel, which does not describe the stream's layout.
  buffer.sampleSize = getDataRawTypeSize(rawType);
  buffer.decimationFactor = decimationFactor;
  return readStreamBuffer(buffer, enabled, buffers, channelCount, start, length);
}

// Runs on a pool thread, one channel per task, and touches only its own buffer. It answers count
// on success and 0 when a helper cannot handle the sample type.
uint32_t AbstractHardwareOscilloscopeUSB::postProcessChannel(void* buffer, uint16_t channel,
                                                             uint32_t count) {
  switch (rawType) {
    case DataRawType::UInt16:
    case DataRawType::UInt8: {
      // The limits are asked for only when clipping; otherwise the zeros are placeholders that no
      // kernel receives.
      const int64_t minimum = clip ? getDataRawValueMin(channel) : 0;
      const int64_t maximum = clip ? getDataRawValueMax(channel) : 0;
      if (rawType == DataRawType::UInt8)
        shiftAndClipUnsigned(static_cast<uint8_t*>(buffer), count, shift, clip, minimum, maximum);
      else
        shiftAndClipUnsigned(static_cast<uint16_t*>(buffer), count, shift, clip, minimum, maximum);
      return count;
    }
    default:
      // The shift comes first, so the clip limits apply to shifted values. With shift 0 and clip
      // off, samples of any other type pass through unchanged and still count as done.
      if (shift != 0 && !shiftSamplesRight(buffer, rawType, count, shift))
        return 0;
      if (clip && !clipIntegerSamples(buffer, rawType, count, getDataRawValueMin(channel),
                                      getDataRawValueMax(channel)))
        return 0;
      return count;
  }
}

uint32_t AbstractHardwareOscilloscopeUSB::postProcessData(void* const* buffers,
                                                          uint16_t channelCount, uint32_t count) {
  if (channelCount == 0 || count == 0 || buffers == nullptr)
    return count;
  using Body = uint32_t (*)(AbstractHardwareOscilloscopeUSB*, void*, uint16_t, uint32_t);
  // The lambda captures nothing, so it converts to the plain function pointer Body; the object and
  // arguments travel in the task instead.
  const Body body = [](AbstractHardwareOscilloscopeUSB* scope, void* buffer, uint16_t channel,
                       uint32_t samples) { return scope->postProcessChannel(buffer, channel, samples); };
  using Task = ThreadPool::TaskFunctionHelper<uint32_t, Body, AbstractHardwareOscilloscopeUSB*,
                                              void*, uint16_t, uint32_t>;
  std::vector<std::unique_ptr<Task>> tasks;
  for (uint16_t channel = 0; channel < channelCount; ++channel) {
    // A null buffer marks a channel the caller does not want. It gets no task and cannot lower the
    // result.
    if (buffers[channel] == nullptr)
      continue;
    tasks.push_back(std::make_unique<Task>(body, this, buffers[channel], channel, count));
    tasks.back()->submit();
  }
  // The tasks use this object and the caller's buffers, so they must all have finished before the
  // results are read and the function returns.
  ThreadPool::waitForTasks(tasks);
  // One failed channel fails the whole block: with count 1000 and answers of 1000 and 0, the
  // result is 0. If every buffer was null, count stands.
  uint32_t result = count;
  for (const auto& task : tasks)
    result = std::min(result, task->result());
  return result;
}

uint32_t AbstractHardwareOscilloscopeUSB::findDecimationFactor(
  double* sampleRate, uint64_t* recordLength, uint8_t resolution,
  const std::vector<bool>& enabledChannels) {
  auto* scopeVerify = dynamic_cast<AbstractHardwareOscilloscopeVerify*>(verify.get());
  if (sampleRate == nullptr || recordLength == nullptr || scopeVerify == nullptr)
    return 0;
  StreamVerifier verifier;
  // Both checks ask for stream mode whatever measureMode currently holds. They capture by
  // reference and are valid only during this call.
  verifier.sampleRate = [&](double rate) {
    return scopeVerify->verifySampleRate(measureModeStream, resolution, enabledChannels, rate);
  };
  verifier.recordLength = [&](uint64_t length) {
    return scopeVerify->verifyRecordLength(length, measureModeStream, resolution, enabledChannels);
  };
  const auto enabledCount =
    static_cast<uint32_t>(std::count(enabledChannels.begin(), enabledChannels.end(), true));
  // The qualifier is needed: an unqualified name would find this member function and hide the free
  // function that does the search.
  return Zorvan::findDecimationFactor(*sampleRate, *recordLength, resolution, enabledCount,
                                      getStreamMaxPacketSize(), verifier);
}

int AbstractHardwareOscilloscopeUSB::deinterleave8(const uint8_t* source, int totalSamples,
                                                   uint8_t* const* targets, size_t enabledCount) {
  return deinterleaveWhole8(source, totalSamples, targets, enabledCount);
}

int AbstractHardwareOscilloscopeUSB::deinterleave16(const uint16_t* source, int totalSamples,
                                                    uint16_t* const* targets,
                                                    size_t enabledCount) {
  return deinterleaveWhole16(source, totalSamples, targets, enabledCount);
}

}  // namespace Zorvan
