#pragma once

#include "usbsim/model/fault_plan.h"
#include "usbsim/model/model_scheduler.h"
#include "usbsim/model/usb_function.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Zorvan::Test::Instruments {

// The family's FX2 instrument firmware, warm: commands on 0x01, replies on
// 0x81, EEPROM/upload data on 0x02, generator data on 0x04, samples on 0x86,
// EEPROM data and the event pipe on 0x88. Family models extend or replace
// commands by byte. Every knob and the firmware state are safe to use from
// the test thread while a host serves the model.
class Fx2FirmwareModel : public UsbSim::UsbFunction {
public:
  static constexpr uint8_t eepromDevice = 0x51;
  static constexpr size_t eepromSize = 4096;

  // What a command handler answers: bytes on endpoints, in order.
  struct Answer {
    uint8_t endpoint = 0;
    std::vector<uint8_t> bytes = {};
    int status = 0;  // a negative errno fails the transfer instead
    bool unplug = false;  // the device leaves the bus instead of answering
    // Then the endpoint streams without end (true: once its answers are
    // used up, counters fill every transfer whole) or that stream waits
    // (false).
    std::optional<bool> endless = std::nullopt;
  };
  using Answers = std::vector<Answer>;
  // Runs under the model's lock; answers are queued after it is released.
  using CommandHandler = std::function<Answers(const std::vector<uint8_t>& block)>;
  // An I2C device on the instrument bus: write (data) answers the status;
  // read (length, out) answers the status.
  struct I2CDevice {
    std::function<uint8_t(const std::vector<uint8_t>&, bool stop)> write;
    std::function<uint8_t(size_t, std::vector<uint8_t>&)> read;
  };
  // A register's hooks: a read answers its bytes; a write sees the bytes.
  struct RegisterHook {
    std::function<std::vector<uint8_t>(uint8_t length)> read;
    std::function<void(const std::vector<uint8_t>&)> write;
  };

  // What the instrument does after each start command (0x05). Trigger
  // settings in the start block are recorded, never evaluated.
  struct MeasurementScript {
    // isTriggered (0x0B) answers this from the start on.
    bool triggeredAtStart = true;
    // Event bytes 6 (triggered) and 4 (data ready) on 0x88 after these
    // simulated delays; none: the event never comes.
    std::optional<std::chrono::microseconds> triggerEventAfter = std::chrono::microseconds(0);
    std::optional<std::chrono::microseconds> dataReadyEventAfter = std::chrono::microseconds(0);
    // The trigger sample's memory address, stored little-endian in the
    // register file at triggerAddressRegister (4 bytes) at each start.
    uint32_t triggerAddress = 0;
    uint16_t triggerAddressRegister = 0x40;
    // Stream starts (bit 0 of block byte 1): this many records of frames
    // interleaved over the enabled channels (sample i of a record has
    // address record * frames + i), each sample width bytes of
    // sampleValue, queued on 0x86.
    uint32_t streamRecords = 0;
    uint32_t streamFrames = 0;
    std::vector<uint8_t> streamChannels;
    uint8_t streamWidth = 2;

    // Starts that the unit never follows with a trigger or data-ready event.
    static MeasurementScript silent() {
      MeasurementScript script;
      script.triggerEventAfter = std::nullopt;
      script.dataReadyEventAfter = std::nullopt;
      return script;
    }
    // Starts after which the unit waits for a trigger that never comes: it
    // reports nothing and answers that it has not triggered.
    static MeasurementScript armed() {
      MeasurementScript script = silent();
      script.triggeredAtStart = false;
      return script;
    }
  };

  Fx2FirmwareModel(uint16_t vendorId, uint16_t productId);
  ~Fx2FirmwareModel() override;

  UsbSim::DeviceDescription description() const override { return m_description; }
  UsbSim::Reply control(const UsbSim::ControlSetup& setup,
                        const std::vector<uint8_t>& out) override;
  UsbSim::Reply out(uint8_t endpoint, const std::vector<uint8_t>& data) override;
  void attached(UsbSim::Port& port) override { m_port = &port; }
  // A scheduled task may still be using the port: it lives until this
  // returns.
  void detached() override {
    m_port = nullptr;
    m_scheduler->waitWhileRunning();
  }

  // Family models: replace or add a command; the present handler, to wrap.
  void setCommand(uint8_t byte, CommandHandler handler);
  CommandHandler command(uint8_t byte) const;

  // Knobs.
  void setFirmwareVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build);
  // The information reply announces this total length (extra bytes follow).
  void setInfoLength(uint8_t length);
  void setResult(uint8_t command, uint8_t result);     // result byte of every reply
  void stallReply(uint8_t command);                    // the reply transfer stalls
  void silence(uint8_t command);                       // no reply at all
  void shortReply(uint8_t command);                    // the reply is one byte
  void setI2CStatus(uint8_t status);                   // every I2C answer
  void setEepromResult(uint8_t result);                // the first reply of 0x02
  void setPipeActive(bool active);                     // firmware's own idea
  void setSpiStatus(uint8_t status);
  // Undoes the result, stall, silence and short-reply knobs of a command.
  void behaveNormally(uint8_t command);
  // The device leaves the bus when it receives its k-th command (0 first).
  void unplugAtCommand(size_t k);
  // The device leaves the bus now.
  void unplug();

  // Devices and memories.
  void attachI2C(uint8_t device, I2CDevice handler);
  void setRegisterHook(uint16_t reg, RegisterHook hook);
  // Sees the bytes of each generator-data write (0x09 to 0x08) whole, under
  // the model's lock.
  void setGeneratorDataHook(std::function<void(const std::vector<uint8_t>&)> hook);
  void setEeprom(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> eeprom() const;
  void setEepromPageSize(size_t size);
  std::vector<uint8_t> registerBytes(uint16_t reg, size_t length) const;
  // A fault that fails every register read (command 0x11): replies come cut
  // to their two status bytes, which is all the other commands answer.
  static UsbSim::FaultRule registerReadsFail() {
    UsbSim::FaultRule rule;
    rule.target = UsbSim::FaultRule::Target::In;
    rule.endpoint = 0x81;
    rule.action = UsbSim::FaultRule::Action::Cut;
    rule.count = 2;
    return rule;
  }
  // A sample's value: self-numbering, so a test sees which window was read.
  static uint16_t sampleValue(uint8_t channel, uint32_t address) {
    return static_cast<uint16_t>(channel * 0x1000u + address * 7u);
  }

  // A bitstream container uploaded through 0x10 that was whole and valid.
  std::optional<uint8_t> configuredRole() const;
  bool pipeActive() const;
  std::vector<uint8_t> generatorData() const;
  std::vector<std::vector<uint8_t>> spiWrites(uint8_t selector) const;
  size_t restarts() const;
  // One event byte on 0x88; false when the pipe is off.
  bool sendEvent(uint8_t event);
  // The endless stream waits rather than pass this many bytes of the bus's
  // counters; UINT64_MAX lets it flow. A test that must act before the
  // first samples arrive holds the stream with it.
  void setStreamLimit(uint64_t bytes);
  // The bytes the endless stream has passed so far.
  uint64_t streamPosition() const;
  // From now on the sample endpoint streams the bus's counters whether the
  // unit measures or not: bytes that come before a start command, as from a
  // unit that streams at once. It waits where it stands until the stream
  // limit lets it go on; answers that position.
  uint64_t streamFromNow();
  void setMeasurementScript(const MeasurementScript& script);
  // The start blocks received, in order.
  std::vector<std::vector<uint8_t>> startBlocks() const;
  // The stream bytes of one record as the script makes them.
  static std::vector<uint8_t> streamRecord(const MeasurementScript& script, uint32_t record);

protected:
  // For families whose start command replaces the standard one: the unit's
  // trigger state of a new block measurement, as the script gives it. Under
  // the model's lock, where command handlers run.
  void armLocked() { m_triggered = m_script.triggeredAtStart; }

private:
  enum class Pending { None, EepromWrite, Upload, GeneratorData };
  struct Behaviour {
    std::optional<uint8_t> result;
    bool stall = false;
    bool silent = false;
    bool shortReply = false;
  };

  Answers runCommand(const std::vector<uint8_t>& block);
  Answers reply(uint8_t command, std::vector<uint8_t> bytes);
  uint8_t resultOf(uint8_t command) const;
  void installStandardCommands();
  void restart();
  uint8_t i2cWrite(uint8_t device, const std::vector<uint8_t>& data, bool stop);
  uint8_t i2cRead(uint8_t device, size_t length, std::vector<uint8_t>& out);
  void acceptBitstream(const std::vector<uint8_t>& bytes);
  void send(const Answers& answers);
  Answers startMeasurement(const std::vector<uint8_t>& block);
  // sendEvent, unless a start or stop has ended the measurement given.
  bool sendMeasurementEvent(std::optional<uint64_t> measurement, uint8_t event);

  const UsbSim::DeviceDescription m_description;
  std::atomic<UsbSim::Port*> m_port{nullptr};
  mutable std::mutex m_mutex;
  std::map<uint8_t, CommandHandler> m_commands;
  std::map<uint8_t, Behaviour> m_behaviour;
  std::map<uint8_t, I2CDevice> m_i2c;
  std::map<uint16_t, RegisterHook> m_hooks;
  std::map<uint16_t, uint8_t> m_registers;
  std::vector<uint8_t> m_eeprom = std::vector<uint8_t>(eepromSize, 0xFF);
  size_t m_eepromPageSize = 32;
  uint16_t m_eepromPointer = 0;
  std::array<uint16_t, 4> m_version{1, 0, 0, 0};  // major, minor, release, build
  uint8_t m_infoLength = 11;
  uint8_t m_i2cStatus = 0;
  uint8_t m_spiStatus = 0;
  uint8_t m_eepromResult = 0;
  bool m_pipeActive = false;
  std::optional<uint8_t> m_role;
  Pending m_pending = Pending::None;
  uint32_t m_pendingLength = 0;
  uint32_t m_pendingAddress = 0;
  std::vector<uint8_t> m_pendingBytes;
  std::vector<uint8_t> m_generator;
  std::function<void(const std::vector<uint8_t>&)> m_generatorHook;
  std::map<uint8_t, std::vector<std::vector<uint8_t>>> m_spi;
  size_t m_commandCount = 0;
  std::optional<size_t> m_unplugAt;
  size_t m_restarts = 0;
  MeasurementScript m_script;
  bool m_triggered = false;
  // Counts starts and stops: a scripted event of an earlier measurement is
  // never sent.
  uint64_t m_measurement = 0;
  std::vector<std::vector<uint8_t>> m_startBlocks;
  // Last: its thread ends before anything its tasks use goes away.
  std::unique_ptr<UsbSim::ModelScheduler> m_scheduler = std::make_unique<UsbSim::ModelScheduler>();
};

}  // namespace Zorvan::Test::Instruments
