/*
 * Answers an oscilloscope driver's combining and sample position codes and emits its events, tying
 * posted ones to a run. io finds the code in a table of byte counts, checks the buffers against
 * that row and then calls the matching operation; a code without a row goes to AbstractHardware.
 * postRunEvent notes m_run when it posts and compares it again on the event loop, so events of a
 * run that has ended or been replaced are dropped. While an event is emitted, getEmittingRun tells
 * its slots which run it came from.
 */
#include "devices/abstract_hardware_oscilloscope.h"

#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "devices/io_arguments.h"

#include <array>
#include <exception>

namespace Zorvan {

namespace {

constexpr uint32_t kIsCombinable = 0x50005;
constexpr uint32_t kDetectorEnabled = 0x50006;
constexpr uint32_t kSetDetectorEnabled = 0x50007;
constexpr uint32_t kSensePort = 0x50008;
constexpr uint32_t kDrivePort = 0x50009;
constexpr uint32_t kCombineAlone = 0x5000C;
constexpr uint32_t kCombineCabled = 0x50019;
constexpr uint32_t kCombineWireless = 0x5001A;
constexpr uint32_t kCombineSyncOutput = 0x5000E;
constexpr uint32_t kCombineClockOutput = 0x50015;
constexpr uint32_t kCombineTriggerOutput = 0x50016;
constexpr uint32_t kCombineTriggerInput = 0x50017;
constexpr uint32_t kSamplePositionPeriod = 0x5000F;
constexpr uint32_t kSamplePosition = 0x50010;
constexpr uint32_t kSetSamplePosition = 0x50011;
constexpr uint32_t kTriggeredThroughBus = 0x50013;

// Byte counts of a code's input and output; 0 stands for none.
struct Shape {
  uint32_t code;
  uint32_t inSize;
  uint32_t outSize;
};

// Each code in io's switch needs a row here: without one it goes to the base class and its case is
// never reached. The sizes are also what lets the cases index the input, as kDrivePort does with
// in[0] and in[1].
constexpr std::array kShapes{
    Shape{kIsCombinable, 0, 1},         Shape{kDetectorEnabled, 0, 1},
    Shape{kSetDetectorEnabled, 1, 0},   Shape{kSensePort, 1, 1},
    Shape{kDrivePort, 2, 0},            Shape{kCombineAlone, 0, 0},
    Shape{kCombineCabled, 0, 0},        Shape{kCombineWireless, 0, 0},
    Shape{kCombineSyncOutput, 1, 0},    Shape{kCombineClockOutput, 1, 0},
    Shape{kCombineTriggerOutput, 1, 0}, Shape{kCombineTriggerInput, 1, 0},
    Shape{kSamplePositionPeriod, 0, 8}, Shape{kSamplePosition, 0, 8},
    Shape{kSetSamplePosition, 8, 0},    Shape{kTriggeredThroughBus, 0, 1},
};

const Shape* findShape(uint32_t code) {
  for (const Shape& shape : kShapes) {
    if (shape.code == code)
      return &shape;
  }
  return nullptr;
}

uint32_t checkArguments(const Shape& shape, const uint8_t* in, uint32_t inLength,
                        const uint8_t* out, const uint32_t* outLength) {
  const bool inputRight =
      shape.inSize == 0 ? Io::noInput(in, inLength) : Io::inputOf(in, inLength, shape.inSize);
  if (!inputRight)
    return IoResult::WrongInput;
  // An output of the wrong size counts as WrongInput; WrongOutput is kept for an output given to a
  // code that has none.
  if (shape.outSize != 0)
    return Io::outputOfExactly(out, outLength, shape.outSize) ? IoResult::Done
                                                             : IoResult::WrongInput;
  return Io::noOutput(out, outLength) ? IoResult::Done : IoResult::WrongOutput;
}

// The run of the event the calling thread is emitting, and whose.
thread_local const AbstractHardwareOscilloscope* t_emittingDriver = nullptr;
thread_local uint64_t t_emittingRun = 0;

}  // namespace

void AbstractHardwareOscilloscope::endRun(uint64_t run) {
  uint64_t expected = run;
  // Swaps only while m_run still holds this run: a late end of run 5 leaves m_run alone once run 6
  // has begun. A failed exchange overwrites expected, which is why it is a local copy.
  m_run.compare_exchange_strong(expected, kRunEnded);
}

uint64_t AbstractHardwareOscilloscope::getEmittingRun() const {
  // Also 0 for an event posted while m_run was 0, so 0 means that no run is known.
  return t_emittingDriver == this ? t_emittingRun : 0;
}

void AbstractHardwareOscilloscope::postRunEvent(std::function<void()> emit) {
  // Read on the posting thread, before queuing; read on the loop it would name whatever run is
  // present by then.
  const uint64_t run = m_run.load();
  // The task holds a bare this, so the loop must have run or dropped its queue before the driver's
  // members go; tearDown sees to that.
  eventLoop.post([this, run, emit = std::move(emit)] {
    // An event posted in run 5 is dropped if m_run is now 6 or kRunEnded, while one posted under 0
    // is emitted whatever m_run holds. The first test is needed because an event posted after the
    // end would otherwise match m_run and pass.
    if (run == kRunEnded || (run != 0 && run != m_run.load()))
      return;
    // Emitters nest when one driver's event is another's (a wrapper's inner
    // driver): each restores what it found.
    const AbstractHardwareOscilloscope* outerDriver = t_emittingDriver;
    const uint64_t outerRun = t_emittingRun;
    t_emittingDriver = this;
    t_emittingRun = run;
    emit();
    t_emittingDriver = outerDriver;
    t_emittingRun = outerRun;
  });
}

AbstractHardwareOscilloscope::AbstractHardwareOscilloscope(uint16_t channelCount) {
  verify = std::make_shared<AbstractHardwareOscilloscopeVerify>(capabilities);
  // Done in the base constructor, so a derived constructor can already index each channel's
  // record.
  capabilities.channels.resize(channelCount);
}

AbstractHardwareOscilloscope::~AbstractHardwareOscilloscope() = default;

void AbstractHardwareOscilloscope::eventDataReady() { eventSignal(Event::DataReady, 0); }

void AbstractHardwareOscilloscope::eventDataOverflow() { eventSignal(Event::DataOverflow, 0); }

void AbstractHardwareOscilloscope::eventTriggered() { eventSignal(Event::Triggered, 0); }

void AbstractHardwareOscilloscope::eventScpEarthLockError(uint16_t channel) {
  // The event's value carries the channel number; the other events here send 0.
  eventSignal(Event::EarthLockError, channel);
}

void AbstractHardwareOscilloscope::eventMeasurementEnded() {
  eventSignal(Event::MeasurementEnded, 0);
}

std::vector<DataRawType> AbstractHardwareOscilloscope::getDataRawTypes(uint16_t channelCount) {
  std::vector<DataRawType> types(channelCount);
  for (uint16_t i = 0; i < channelCount; ++i)
    types[i] = getDataRawType(i);
  return types;
}

uint32_t AbstractHardwareOscilloscope::getDataSizedFor(void* const* buffers, uint16_t channelCount,
                                                      uint32_t start, uint32_t length,
                                                      const DataRawType* types) {
  // The caller sized its buffers for the types it passes in. If a channel's type has changed
  // since, say from one byte a sample to two, copying could overrun its buffer, so 0 is returned
  // before anything is read. Channels with a null buffer are not compared.
  for (uint16_t i = 0; i < channelCount; ++i)
    if (buffers[i] != nullptr && getDataRawType(i) != types[i])
      return 0;
  return getData(buffers, channelCount, start, length);
}

void AbstractHardwareOscilloscope::setCombineMode(uint32_t mode) {
  combineMode = mode;
  // Modes other than 0 leave the clock, trigger and sync lines as they stand, to be set by their
  // own codes; mode 0 switches all four off.
  if (mode != 0)
    return;
  setCombineClockOutput(false);
  setCombineTriggerOutput(false);
  setCombineTriggerInput(false);
  setCombineSyncOutput(false);
}

uint32_t AbstractHardwareOscilloscope::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                          uint8_t* out, uint32_t* outLength) noexcept {
  const Shape* shape = findShape(code);
  if (shape == nullptr)
    return AbstractHardware::io(code, in, inLength, out, outLength);
  // Done is 0, so only a fault returns here. Past this point the buffers fit the row, and the
  // cases use them without further checks.
  if (const uint32_t fault = checkArguments(*shape, in, inLength, out, outLength))
    return fault;
  // A lambda, so that in is read only by cases whose row has an input; for the others it may be
  // null.
  const auto byteIn = [in] { return in[0] != 0; };
  // Drivers' operations may throw; none of that leaves io.
  try {
    switch (code) {
      case kIsCombinable:
        Io::write<uint8_t>(out, outLength, combiDetect ? 1 : 0);
        return IoResult::Done;
      case kDetectorEnabled:
      case kSetDetectorEnabled:
      case kSensePort:
      case kDrivePort:
        // Without a detector these four codes count as unknown, though only after their arguments
        // have passed. kIsCombinable answers 0 then, so a caller can ask first.
        if (!combiDetect)
          return IoResult::UnknownCode;
        if (code == kDetectorEnabled)
          Io::write<uint8_t>(out, outLength, combiDetect->isEnabled() ? 1 : 0);
        else if (code == kSetDetectorEnabled)
          combiDetect->setEnabled(byteIn());
        else if (code == kSensePort)
          Io::write<uint8_t>(out, outLength, combiDetect->sense(in[0]) ? 1 : 0);
        else
          combiDetect->drive(in[0], in[1] != 0);
        return IoResult::Done;
      case kCombineAlone:
        setCombineMode(0);
        return IoResult::Done;
      case kCombineCabled:
        setCombineMode(1);
        return IoResult::Done;
      case kCombineWireless:
        setCombineMode(2);
        return IoResult::Done;
      case kCombineSyncOutput:
        setCombineSyncOutput(byteIn());
        return IoResult::Done;
      case kCombineClockOutput:
        setCombineClockOutput(byteIn());
        return IoResult::Done;
      case kCombineTriggerOutput:
        setCombineTriggerOutput(byteIn());
        return IoResult::Done;
      case kCombineTriggerInput:
        setCombineTriggerInput(byteIn());
        return IoResult::Done;
      case kSamplePositionPeriod:
        // The getter runs before Io::write is entered, so if it throws, the output is untouched
        // and the caller gets Failed.
        Io::write<uint64_t>(out, outLength, getSamplePositionPeriod());
        return IoResult::Done;
      case kSamplePosition:
        Io::write<uint64_t>(out, outLength, getSamplePosition());
        return IoResult::Done;
      case kSetSamplePosition:
        setSamplePosition(Io::read<uint64_t>(in));
        return IoResult::Done;
      case kTriggeredThroughBus:
        Io::write<uint8_t>(out, outLength, isTriggeredThroughBus() ? 1 : 0);
        return IoResult::Done;
      default:
        // Each row of kShapes has a case above, so only a row added without one ends here.
        return IoResult::UnknownCode;
    }
  } catch (...) {
    // io is noexcept, so an escaping exception would end the process; the catch takes types not
    // derived from std::exception too.
    return IoResult::Failed;
  }
}

}  // namespace Zorvan
