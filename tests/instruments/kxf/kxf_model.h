#pragma once

#include "instruments/fx3/fx3_firmware_model.h"
#include "usbsim/combining_bus_cables.h"
#include "usbsim/time_numbered_samples.h"
#include "usbsim/trigger_link.h"
#include "usbsim/wireless_module_registers.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace Zorvan::Test::Instruments {

// One BusyBee microcontroller as its C2 port and I2C bus see it: a 64 KiB
// flash with erase and block write through the flash data register, halt
// through the flash control register, and the firmware version that a
// restart takes from the programmed flash.
struct BusyBeeTarget {
  std::array<uint8_t, 65536> flash;
  uint8_t deviceId = 0x30;
  uint8_t revisionId = 2;
  std::array<uint8_t, 4> version{};  // major, minor, release, build
  bool versionReadable = true;
  bool halted = false;
  bool programmed = false;
  size_t restarts = 0;
  std::map<uint8_t, std::vector<uint8_t>> registers;  // last bytes written
  std::vector<std::vector<uint8_t>> i2cWrites;

  // C2 state.
  uint8_t address = 0;
  std::vector<uint8_t> controlSequence;
  enum class Flash { Idle, Response, Key1, Key2, Key3, AddressHigh, AddressLow, Count, Data };
  Flash state = Flash::Idle;
  bool erasing = false;
  bool outReady = false;
  uint16_t blockAddress = 0;
  uint32_t blockRemaining = 0;
  std::vector<uint8_t> block;

  BusyBeeTarget() { flash.fill(0xFF); }
};

// The KXF family behind its FX3: BusyBees at I2C 0x30 to 0x34 with their C2
// bridge (register 3 selects, registers 20 and 21 give replies), the ADC
// and clock-chip words of the command stream, register entries, and
// register 8's alignment bit some reads after a register entry.
class KxfModel : public Fx3FirmwareModel {
public:
  static constexpr uint8_t firstBusyBee = 0x30;

  KxfModel(uint16_t vendorId, uint16_t productId);

  // Knobs.
  void setBusyBeeVersion(int index, std::array<uint8_t, 4> version);
  void setBusyBeeVersionReadable(int index, bool readable);
  void setBusyBeeDeviceId(int index, uint8_t id);
  // Replies show after this many polls of register 20 (0: at once);
  // nullopt never.
  void setReplyPolls(std::optional<int> polls);
  // Register 8 reports alignment this many reads after a register entry;
  // nullopt never.
  void setAlignmentReads(std::optional<int> reads);

  BusyBeeTarget busyBee(int index) const;
  std::map<uint8_t, uint16_t> adcRegisters() const;
  std::vector<std::pair<uint8_t, uint16_t>> adcWrites() const;
  std::vector<std::pair<uint16_t, uint8_t>> clockWrites() const;
  std::vector<std::pair<uint8_t, uint8_t>> registerEntries() const;
  // The combining bus on the main microcontroller (I2C 52): its 16-bit
  // registers 22 and 24 as last written, and the levels its input pins
  // sense.
  uint16_t combiRegister(uint8_t reg) const;
  void setCombiInputs(uint16_t levels);
  size_t combiWrites() const;
  // Cables the pins: the chip hears every write of 22 and 24 and gives the
  // input levels in place of setCombiInputs.
  void setCombiPins(std::shared_ptr<UsbSim::CombiPinChip> chip);
  // A wireless trigger module on the I2C bus at 54, 55 and 56.
  void attachWirelessModule(const std::shared_ptr<UsbSim::WirelessModuleI2C>& module);
  // The I2C writes to a BusyBee, in order.
  std::vector<std::vector<uint8_t>> i2cWritesTo(int index) const;

  // The acquisition (kxf_model_acquisition.cpp). What the trigger registers
  // answer: 9 (32 bits), 13, 14, 15 (16 bits), 24 and 25.
  struct TriggerScript {
    uint32_t position = 0;
    uint8_t channelBits = 0;
    uint8_t causes = 0;
    uint16_t syncCounter = 0;
    std::array<uint8_t, 2> inputBits{};
  };
  void setTriggerScript(const TriggerScript& script);
  // Status register 8 shows 0x02 (triggered), then 0x04 (data ready), each
  // announced by event 1; arming clears both.
  void fireTrigger();
  void completeMeasurement();
  void setStatusBits(uint8_t bits);
  // Register 3 of I2C device 0x11 reports these channels, announced by
  // event 8.
  void raiseEarthLock(uint8_t channels);
  // How often register 3 of I2C device 0x11 was read.
  size_t earthLockReads() const;
  // What a register of the main microcontroller answers.
  void setMainRegister(uint8_t reg, std::vector<uint8_t> bytes);
  // Registers 20 to 131 as the last image write left them, and how often
  // the image was written.
  std::vector<uint8_t> acquisitionImage() const;
  size_t imageWrites() const;
  size_t forces() const;
  // Packets of register writes that start with register 19 or 24 (arming
  // and read blocks), as sent.
  std::vector<std::vector<uint8_t>> commandBlocks() const;
  size_t blockReads() const;
  // The next block read fails on the bus.
  void failNextBlockRead();
  // The stream on 0x81: once armed, the endless counter source of the bus,
  // handed out up to limitBytes (movable later). From the stream's arming
  // to its stop (register 19 or 24 := 0) the FPGA answers no register read:
  // such a read stalls the reply pipe and is counted.
  void streamFromCounters(uint64_t limitBytes);
  void setStreamLimit(uint64_t limitBytes);
  size_t readsWhileStreaming() const;
  bool streaming() const;
  // A block-read sample of a channel at a memory position.
  static uint16_t blockSample(unsigned channel, uint32_t position, bool wide);
  // Block reads serve this waveform instead of blockSample (empty: back to
  // blockSample); it runs under the model's lock.
  using BlockWaveform = std::function<uint16_t(unsigned channel, uint32_t position)>;
  void setBlockWaveform(BlockWaveform waveform);
  // How many measurements were armed.
  size_t armings() const;
  // Runs at each arming, once the status is cleared, on the thread of the
  // transfer that armed (the driver's, which waits for it); it must not
  // call this model.
  void onArming(std::function<void()> action);
  // Block reads give the source's samples instead of blockSample's
  // (kxf_model_numbered.cpp); an empty source restores blockSample.
  void setSampleSource(UsbSim::SampleSource source);
  // Register 9 of a trigger that the driver places at triggerSample, with
  // samplesPerClock samples per clock step and the fine position in the
  // channel bits 0x01 (no correction) and no trigger delay.
  static uint32_t triggerRegisterFor(uint32_t triggerSample, uint32_t samplesPerClock);

  // Cabled measurements (kxf_model_linked.cpp). Block reads serve samples
  // numbered by simulated time: the sample at reportedTrigger was taken
  // lateBy sample periods after the trigger instant all members share.
  // While the last image set the sync-output flag they serve the common
  // sync edge instead.
  void setTimedSamples(uint32_t reportedTrigger, int32_t lateBy);
  // This instrument as a member of a trigger link: its trigger register 9
  // answers triggerRegister; by itself it triggers on channel 0, over the
  // cable through the bus, and its synchronisation counter reads the
  // link's position for it.
  UsbSim::TriggerLink::Arm linkArm(uint32_t triggerRegister);
  // The sync line stays where it starts: the sync output shows no edge.
  void holdSyncLine(bool held);

private:
  void installAcquisition();
  void serveBlockRead();
  std::vector<bool> enabledFrontEnds() const;
  // A timed sample's memory word, with m_mutex held.
  uint16_t timedSample(unsigned channel, uint32_t address, uint32_t period, bool wide) const;
  void noteStreamControl(uint8_t reg, uint8_t value);
  bool registerReadAnsweredLocked() override;
  uint16_t storedSample(unsigned channel, uint32_t position, bool wide) const;

  size_t c2Packet(const uint8_t* bytes, size_t available);
  void c2Instruction(BusyBeeTarget& target, const uint8_t*& at, const uint8_t* end);
  void c2DataWrite(BusyBeeTarget& target, uint8_t value);
  uint8_t c2DataRead(BusyBeeTarget& target);
  void c2Reset(BusyBeeTarget& target);
  uint8_t replyState();
  uint8_t popReply();

  std::array<BusyBeeTarget, 5> m_targets;
  uint8_t m_select = 0;
  std::deque<uint8_t> m_replies;
  std::optional<int> m_replyPolls = 0;
  int m_pollsSeen = 0;
  std::map<uint8_t, uint16_t> m_adc;
  std::vector<std::pair<uint8_t, uint16_t>> m_adcWrites;
  std::map<uint16_t, uint8_t> m_clock;
  std::vector<std::pair<uint16_t, uint8_t>> m_clockWrites;
  std::vector<std::pair<uint8_t, uint8_t>> m_registerEntries;
  std::map<uint8_t, uint16_t> m_combi{{22, 0xFFFF}, {24, 0x0000}};
  uint16_t m_combiInputs = 0;
  size_t m_combiWrites = 0;
  std::shared_ptr<UsbSim::CombiPinChip> m_combiPins;
  std::optional<int> m_alignmentReads = 3;
  int m_readsSinceEntry = 0;

  TriggerScript m_script;
  uint8_t m_status = 0;
  uint8_t m_earthLock = 0;
  uint8_t m_monitorPointer = 0;
  std::map<uint8_t, std::vector<uint8_t>> m_mainRegisters;
  size_t m_imageWrites = 0;
  std::vector<uint8_t> m_image;
  size_t m_forces = 0;
  size_t m_blockReads = 0;
  bool m_failBlockRead = false;
  size_t m_armings = 0;
  std::function<void()> m_onArming;
  size_t m_earthLockReads = 0;
  UsbSim::SampleSource m_sampleSource;
  bool m_streaming = false;
  struct TimedSamples {
    uint32_t reportedTrigger;
    int32_t lateBy;
  };
  std::optional<TimedSamples> m_timed;
  bool m_syncLineHeld = false;
  size_t m_readsWhileStreaming = 0;
  BlockWaveform m_blockWaveform;
};

}  // namespace Zorvan::Test::Instruments
