#pragma once

#include "core/data_raw_type.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "usb/abstract_hardware_usb.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Zorvan {

// The data side every USB oscilloscope shares: device events become
// oscilloscope events, stream measurements read libzorvan-usb's data stream
// (one record of all enabled channels per buffer) into the caller's arrays,
// and raw samples are shifted and clipped in place on pool threads.
class AbstractHardwareOscilloscopeUSB : public AbstractHardwareOscilloscope,
                                        public virtual AbstractHardwareUSB {
public:
  // Device events: the firmware's event-pipe bytes and the data stream's
  // events share these numbers.
  static constexpr uint32_t usbEventDataReady = 4;  // also: a stream buffer is full
  static constexpr uint32_t usbEventOverflow = 5;   // also: the stream ended on an error
  static constexpr uint32_t usbEventTriggered = 6;
  // The data stream has stopped: every event of that stream came before.
  static constexpr uint32_t usbEventStreamStopped = 258;

  // Values of measureMode.
  static constexpr uint32_t measureModeStream = MeasureMode::Stream;
  static constexpr uint32_t measureModeBlock = MeasureMode::Block;
  static constexpr uint32_t measureModeNone = 2;

  // What the current measurement acquires of one channel; the coupling also
  // picks the range list of the channel's capabilities.
  struct ChannelRecord {
    bool enabled = false;
    uint32_t coupling = 0;
  };

  ~AbstractHardwareOscilloscopeUSB() override;

  // Reads, then post-processes what was read.
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override;
  // Float samples for a channel on the resistance coupling, else rawType.
  DataRawType getDataRawType(uint16_t channel) override;
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;
  void onUsbEvent(uint32_t event) override;

  // The stream read: the oldest full stream buffer into the enabled
  // channels' buffers. 0 outside stream mode; an empty ring throws
  // ZorvanUSBStatusError.
  virtual uint32_t readData(void* const* buffers, uint16_t channelCount, uint32_t start,
                            uint32_t length);
  // Shifts and clips count samples of every non-null buffer in place, one
  // pool task per channel; answers the smallest count the tasks achieved.
  virtual uint32_t postProcessData(void* const* buffers, uint16_t channelCount, uint32_t count);
  virtual uint16_t getStreamMaxPacketSize() = 0;

  // The whole-buffer de-interleave kernels for 2 to 6 channels; targets are
  // the enabled channels' buffers in channel order. Other counts answer -1.
  static int deinterleave8(const uint8_t* source, int totalSamples, uint8_t* const* targets,
                           size_t enabledCount);
  static int deinterleave16(const uint16_t* source, int totalSamples, uint16_t* const* targets,
                            size_t enabledCount);

protected:
  // Data ready, overflow and trigger belong to the run present when the
  // device reported them: one queued behind a stop never counts for the
  // next measurement. Those still queued in libzorvan-usb when their stream
  // stopped are dropped on the device's thread: by the time they come
  // through, the next run may have begun and would take them for its own.
  void postUsbEvent(uint32_t event) override;
  // The loop task of a data-ready, overflow or trigger event, made on the
  // USB library's thread as the device hands the event over. Drivers that
  // know which measurement the event arrived in drop it on the loop when it
  // no longer counts; the base hands every one to onUsbEvent.
  virtual std::function<void()> measurementEventTask(uint32_t event);
  // Reads the stream limits of the device into the capabilities; a failing
  // call throws ZorvanUSBStatusError.
  explicit AbstractHardwareOscilloscopeUSB(uint16_t channelCount);

  // Starts the data stream with buffers of one record of every enabled
  // channel; answers the buffer size in bytes, 0 when nothing is enabled
  // (nothing started then). Throws ZorvanUSBStatusError.
  uint32_t startDataStream(uint64_t samplesPerBuffer, uint16_t mostBuffers, double rate,
                           double seconds);
  // Called by startDataStream right before the stream starts: from then on
  // its buffers fill, and libzorvan-usb hands over a data ready for each.
  virtual void streamStarting() {}
  void stopDataStream();
  // An oversampling factor that keeps short records' transfers efficient;
  // rate and record length become the verified ones. 0: none found (both
  // stay as they were), and the measurement cannot start.
  uint32_t findDecimationFactor(double* sampleRate, uint64_t* recordLength, uint8_t resolution,
                                const std::vector<bool>& enabledChannels);

  std::vector<bool> enabledChannels() const;
  size_t enabledChannelCount() const;
  // The physical memory size that bounds the stream's buffers; tests give
  // their own.
  virtual uint64_t physicalMemorySize() const;

  uint8_t streamEndpoint = 0;
  // Written by a start under the driver mutex, read by event handlers on
  // the loop without it.
  std::atomic<uint32_t> measureMode{measureModeNone};
  DataRawType rawType = static_cast<DataRawType>(0);
  std::vector<ChannelRecord> channels;
  uint32_t decimationFactor = 1;
  uint8_t shift = 0;
  bool clip = false;

private:
  uint32_t postProcessChannel(void* buffer, uint16_t channel, uint32_t count);

  // Streams this driver stopped whose stop event has not come through the
  // device's event queue yet; the events before it are of a stopped stream.
  std::atomic<uint32_t> stopsInEventQueue{0};
};

}  // namespace Zorvan
