#pragma once

#include "instruments/kxc/kxc_model.h"
#include "usbsim/trigger_link.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Zorvan::Test::Instruments {

// What a KXC measures after a start: a FIFO of segment records behind the
// FPGA registers 2, 22, 1, 9, 16, 20 (register 2 moves to the next record)
// and 10 (segments not measured), and segmented memory behind command 0x03.
// Memory address units are four words: segment k of a channel begins at
// k * X / 4, X being four times the memory register 0x5D of the start; a
// read runs on through the following segments, X words each through
// selector 0 (one channel or one pair), X / 2 through selectors 1 and 2.
// The trigger and data-ready events follow the firmware's measurement
// script. Safe to use from the test thread while a host serves the model.
class KxcMeasurementModel {
public:
  struct Segment {
    uint32_t address = 0;      // register 2
    uint16_t syncWord = 0;     // register 22
    uint8_t channelBits = 0;   // register 1
    uint8_t externalBits = 0;  // register 9
    uint8_t generatorBits = 0; // register 16
    uint8_t status = 0;        // register 20
  };
  // A memory word: selector, segment, index within the segment.
  using Samples = std::function<uint16_t(uint8_t, uint32_t, uint32_t)>;
  struct Script {
    std::vector<Segment> segments;
    uint16_t notMeasured = 0;
    Samples samples;  // empty: numberedSample
  };
  struct DataRead {
    uint8_t selector;
    uint32_t address;
    uint32_t words;
    bool operator==(const DataRead&) const = default;
  };
  enum class Fault { ControllerError, Unplug };

  explicit KxcMeasurementModel(KxcModel& model);

  // One script per block start, in order; the last one repeats.
  void setScripts(std::vector<Script> scripts);
  static uint16_t numberedSample(uint8_t selector, uint32_t segment, uint32_t index) {
    return static_cast<uint16_t>(selector * 20011u + segment * 2999u + index * 7u);
  }
  // Samples that stay at one level per selector.
  static Samples levels(uint16_t selector0, uint16_t selector1, uint16_t selector2);

  std::vector<DataRead> dataReads() const;
  size_t recordReads() const;
  // From the n-th record read on (1 first, counted from now): every segment
  // register read fails, or the device leaves the bus at it.
  void faultAtRecordRead(size_t n, Fault fault);
  // The n-th start from now (1 first) is refused.
  void refuseStart(size_t n);
  size_t blockStarts() const;

  // This KXC as a member of a trigger link (kxc_measurement_linked.cpp),
  // at samplesPerClock of its ADC mode and without a trigger delay. Its
  // events no longer follow the firmware's script: the link triggers it
  // with the others, after its block start. Its one record then reads the
  // link's synchronisation position, the bus as its trigger's cause when it
  // heard the trigger over the cable, channel 0 else; its memory holds one
  // record's samples numbered by the instant they were taken.
  UsbSim::TriggerLink::Arm linkArm(uint32_t samplesPerClock);
  // Events come only when this KXC is triggered by a link or by hand, no
  // longer by the firmware's script.
  void awaitTriggers();
  // Triggers this KXC by hand as a member that heard the trigger from afar
  // (over the radio), with no sub-sample offset of its own: its record as a
  // linked member's that heard it through the link, except that its trigger
  // sample lies at triggerIndex of the memory (a whole number of clock
  // steps, below X / 2 for two channels) and was taken lateBy() sample
  // periods after the shared instant. lateBy is asked when the memory is
  // read, for tests that learn it from the master's record only.
  void triggerHeard(uint32_t samplesPerClock, uint32_t triggerIndex,
                    std::function<int32_t()> lateBy);
  // How many transactions the clock chip had seen at each start command.
  std::vector<size_t> clockTransactionsAtStarts() const;

private:
  // triggerIndex: none for the trigger at X - 7 clock steps (address 0).
  void triggerNumbered(uint32_t samplesPerClock, bool heard, uint16_t syncPosition,
                       std::optional<uint32_t> triggerIndex, std::function<int32_t()> lateBy);
  Fx2FirmwareModel::Answers start(const std::vector<uint8_t>& block);
  Fx2FirmwareModel::Answers readRegister(const std::vector<uint8_t>& block);
  Fx2FirmwareModel::Answers readMemory(const std::vector<uint8_t>& block);

  KxcModel& m_model;
  Fx2FirmwareModel::CommandHandler m_start;
  Fx2FirmwareModel::CommandHandler m_readRegister;
  mutable std::mutex m_mutex;
  std::vector<Script> m_scripts;
  size_t m_blockStarts = 0;
  size_t m_starts = 0;
  std::optional<size_t> m_refuseAt;
  Script m_current;
  std::deque<Segment> m_fifo;
  Segment m_head;
  uint32_t m_period = 0;
  size_t m_recordReads = 0;
  std::optional<size_t> m_faultAt;
  Fault m_fault = Fault::ControllerError;
  std::vector<DataRead> m_dataReads;
  std::vector<size_t> m_clockTransactions;
};

}  // namespace Zorvan::Test::Instruments
