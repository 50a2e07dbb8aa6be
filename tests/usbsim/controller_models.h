#pragma once

#include "usbsim/firmware_identity.h"
#include "usbsim/model/usb_function.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Zorvan::Test::UsbSim {

// A program as address and bytes per record.
using ProgramRecords = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;

// An FX2 controller without firmware (0x04B4:0x8613, or the ids and class
// of an instrument's cold persona): 64 KiB of memory and the CPUCS
// register. Its own loader (vendor request 0xA0) writes internal RAM and
// CPUCS only. Vendor request 0xA3 is answered only while the 8051 runs the
// second-stage loader it was given (recognised by its bytes in memory when
// the 8051 is let go; an empty loader is always recognised). Running
// firmware re-enumerates as the successor on vendor request 0xD2, and at
// once when the 8051 is let go holding an intact firmware identity block.
class Fx2Model : public UsbFunction {
public:
  Fx2Model(ProgramRecords secondStageLoader, std::shared_ptr<UsbFunction> successor);
  Fx2Model(DeviceDescription persona, ProgramRecords secondStageLoader,
           std::shared_ptr<UsbFunction> successor);

  DeviceDescription description() const override { return m_description; }
  Reply control(const ControlSetup& setup, const std::vector<uint8_t>& out) override;
  void attached(Port& port) override { m_port = &port; }

  std::array<uint8_t, 0x10000> memory() const;
  bool heldInReset() const;
  const std::shared_ptr<UsbFunction>& successor() const { return m_successor; }
  // The control request with this number (0 the first) stalls.
  void stallRequest(size_t number);

private:
  // Callers hold m_stateMutex; true when the controller now re-enumerates.
  Reply controlLocked(const ControlSetup& setup, const std::vector<uint8_t>& out,
                      bool& reenumerate);
  bool loaderInMemory() const;
  bool firmwareInMemory() const;

  const DeviceDescription m_description;
  const ProgramRecords m_loader;
  const std::shared_ptr<UsbFunction> m_successor;
  std::atomic<Port*> m_port{nullptr};
  mutable std::mutex m_stateMutex;
  std::array<uint8_t, 0x10000> m_memory{};
  bool m_reset = true;
  bool m_loaderRunning = false;
  size_t m_requests = 0;
  std::optional<size_t> m_stall;
};

// An FX3 controller in its boot loader (0x04B4:0x00F3): sparse 32-bit
// memory written with vendor request 0xA0; the request without data starts
// the program at its address, and the controller re-enumerates as the
// successor.
class Fx3Model : public UsbFunction {
public:
  // What the started program is, from the identity block that opens the
  // loaded memory; nothing when there is none.
  using StartObserver = std::function<void(const std::optional<FirmwareIdentity>&)>;

  explicit Fx3Model(std::shared_ptr<UsbFunction> successor);
  // An instrument's cold persona; the observer runs before the
  // re-enumeration, so that the successor can take the program's identity.
  Fx3Model(DeviceDescription persona, std::shared_ptr<UsbFunction> successor,
           StartObserver observer);

  DeviceDescription description() const override;
  Reply control(const ControlSetup& setup, const std::vector<uint8_t>& out) override;
  void attached(Port& port) override { m_port = &port; }

  std::map<uint32_t, uint8_t> memory() const;
  std::optional<uint32_t> startedAt() const;
  const std::shared_ptr<UsbFunction>& successor() const { return m_successor; }

private:
  const DeviceDescription m_description;
  const std::shared_ptr<UsbFunction> m_successor;
  const StartObserver m_observer;
  std::atomic<Port*> m_port{nullptr};
  mutable std::mutex m_stateMutex;
  std::map<uint32_t, uint8_t> m_memory;
  std::optional<uint32_t> m_startedAt;
};

// A USB DFU 1.1 device of the family: DFU_DNLOAD blocks are recorded,
// DFU_GETSTATUS answers from a script (then OK in dfuDNLOAD-IDLE).
class DfuModel : public UsbFunction {
public:
  struct Status {
    uint8_t status = 0;
    uint32_t pollTimeoutMs = 0;
    uint8_t state = 5;
  };
  struct Block {
    uint16_t number;
    std::vector<uint8_t> data;
  };

  DfuModel(uint16_t vendorId, uint16_t productId);

  DeviceDescription description() const override { return m_description; }
  Reply control(const ControlSetup& setup, const std::vector<uint8_t>& out) override;

  void queueStatus(Status status);
  // Every GETSTATUS answers this once the script is used up.
  void setDefaultStatus(Status status);
  std::vector<Block> blocks() const;
  // Times of the GETSTATUS requests, in order.
  std::vector<std::chrono::steady_clock::time_point> statusTimes() const;

private:
  const DeviceDescription m_description;
  mutable std::mutex m_stateMutex;
  std::deque<Status> m_script;
  Status m_default;
  std::vector<Block> m_blocks;
  std::vector<std::chrono::steady_clock::time_point> m_statusTimes;
};

// An i.MX7 processor in serial download mode (0x15A2:0x0076): HID output
// reports 1 (commands) and 2 (data) by SET_REPORT, replies on interrupt IN
// 0x81 (HAB mode report 3, status report 4).
class Imx7Model : public UsbFunction {
public:
  static constexpr uint8_t replyEndpoint = 0x81;
  static constexpr uint32_t writeComplete = 0x88888888;

  Imx7Model();

  DeviceDescription description() const override;
  Reply control(const ControlSetup& setup, const std::vector<uint8_t>& out) override;
  void attached(Port& port) override { m_port = &port; }

  // Bytes written at the address (zeros where nothing was written).
  std::vector<uint8_t> memory(uint32_t address, size_t length) const;
  std::optional<uint32_t> jumpedTo() const;
  // The data reports as they arrived, report id included.
  std::vector<std::vector<uint8_t>> dataReports() const;
  // The first count SET_REPORT requests stall.
  void refuseReports(size_t count);
  // After a jump the device answers a status report (an image it refused).
  void answerAfterJump(bool answer);

private:
  using Answers = std::vector<std::vector<uint8_t>>;
  // Callers hold m_stateMutex; the interrupt reports to send go to answers.
  Reply controlLocked(const ControlSetup& setup, const std::vector<uint8_t>& out,
                      Answers& answers);
  static void replyHabAndStatus(Answers& answers, uint32_t status);

  std::atomic<Port*> m_port{nullptr};

  mutable std::mutex m_stateMutex;
  std::map<uint32_t, uint8_t> m_memory;
  std::vector<std::vector<uint8_t>> m_dataReports;
  uint32_t m_writeAddress = 0;
  uint32_t m_writeRemaining = 0;
  std::optional<uint32_t> m_jumpedTo;
  size_t m_refuse = 0;
  bool m_answerAfterJump = false;
};

}  // namespace Zorvan::Test::UsbSim
