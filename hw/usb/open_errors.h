#pragma once

#include <cstdint>
#include <stdexcept>

namespace Zorvan {

// Exceptions of the model open functions that a USB device-list item turns
// into its error code.

// Setting the instrument up failed; the code becomes the item's sub-code.
class EInitializationError : public std::runtime_error {
public:
  EInitializationError(const char* text, uint32_t code) : std::runtime_error(text), m_code(code) {}
  uint32_t getCode() const { return m_code; }

private:
  uint32_t m_code;
};

#define ZORVAN_INITIALIZATION_ERROR(name, text, code)                    \
  class name : public EInitializationError {                             \
  public:                                                                \
    name() : EInitializationError(text, code) {}                         \
  };

ZORVAN_INITIALIZATION_ERROR(EInitializationErrorFPGAConfigurationFailed,
                            "FPGA configuration failed", 10001)
ZORVAN_INITIALIZATION_ERROR(EInitializationErrorResetBusyBeesFailed, "Failed to reset BusyBees",
                            10002)
ZORVAN_INITIALIZATION_ERROR(EInitializationErrorInvalidPCBVersion, "Invalid PCB version", 10003)
ZORVAN_INITIALIZATION_ERROR(EInitializationErrorFX2GetInfoFailed, "FX2 getInfo failed", 10004)
ZORVAN_INITIALIZATION_ERROR(EInitializationErrorEventPipeEnableFailed, "Event pipe enable failed",
                            10005)
ZORVAN_INITIALIZATION_ERROR(EInitializationErrorFPGAMagicValueMismatch,
                            "FPGA magic value mismatch", 10006)
ZORVAN_INITIALIZATION_ERROR(EInitializationErrorBusyBeeFlashingFailed, "Failed to flash BusyBee",
                            10007)

#undef ZORVAN_INITIALIZATION_ERROR

// The instrument's device data cannot be read.
class EInvalidEeprom : public std::runtime_error {
public:
  explicit EInvalidEeprom(const char* text = "Eeprom read") : std::runtime_error(text) {}
};

// The controller was given firmware and comes back later as another device.
class ENoFirmware : public std::runtime_error {
public:
  explicit ENoFirmware(const char* text = "No firmware") : std::runtime_error(text) {}
};

}  // namespace Zorvan
