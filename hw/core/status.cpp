/*
 * Keeps each thread's last status code with an optional explanation, and maps codes to constant
 * texts. The setters replace code and message together, so an explanation does not outlive the
 * code it belongs to. The storage is thread-local and therefore needs no lock, but a status set on
 * one thread cannot be read on another.
 */
#include "core/status.h"

#include <array>
#include <string>

namespace Zorvan {
namespace {

struct ThreadStatus {
  std::string message;
  StatusCode status = ZORVAN_HW_STATUS_SUCCESS;
};

thread_local ThreadStatus t_status;

// These bounds set the size of kTexts. An entry left out of the middle would still compile, but it
// would shift the later names by one code and leave a null pointer at the end.
constexpr StatusCode kFirstNamed = ZORVAN_HW_STATUS_WIRELESSTRIGGER_INVALID_MODULE_CONFIGURATION;
constexpr StatusCode kLastNamed = ZORVAN_HW_STATUS_VALUE_MODIFIED;

// Indexed by code - kFirstNamed; codes without a name have the empty text.
constexpr std::array<const char*, kLastNamed - kFirstNamed + 1> kTexts = {
    "ZORVAN_HW_STATUS_WIRELESSTRIGGER_INVALID_MODULE_CONFIGURATION",  // -33
    "WIRELESSTRIGGERMODULENOTCONNECTED",
    "MEASUREMENT_RUNNING",
    "INVALID_KXCF_COMBINED_DEVICE",
    "SYNCHRONIZATION_FAILED",
    "",  // -28
    "",  // -27
    "NO_TRIGGER_ENABLED",
    "LIBRARY_NOT_INITIALIZED",
    "INITIALIZATION_FAILED",
    "INVALID_EEPROM",
    "INVALID_INDEX",
    "INVALID_FIRMWARE",
    "NOT_AVAILABLE",
    "",  // -19
    "INVALID_OUTPUT",
    "INVALID_INPUT",
    "INVALID_CONTAINED_DEVICE_SERIALNUMBER",
    "NO_ACKNOWLEDGE",
    "BIT_ERROR",
    "NOT_CONTROLLABLE",
    "INTERNAL_ADDRESS",
    "OBJECT_GONE",
    "INVALID_DEVICE_SERIALNUMBER",
    "INVALID_PRODUCT_ID",
    "INVALID_DEVICE_INDEX",
    "INVALID_DEVICE_TYPE",
    "INVALID_TRIGGER_SOURCE",
    "INVALID_CHANNEL",
    "INVALID_VALUE",
    "INVALID_HANDLE",
    "NOT_SUPPORTED",
    "UNSUCCESSFUL",
    "SUCCESS",
    "VALUE_CLIPPED",
    "VALUE_MODIFIED",  // 2
};

// Instruments that fail to initialise report their failure code negated.
constexpr StatusCode kFirstInitializationCode = -10007;
constexpr StatusCode kLastInitializationCode = -10001;

}  // namespace

void set_status(StatusCode code) noexcept {
  t_status.status = code;
  t_status.message.clear();
}

void set_status_message(StatusCode code, std::string_view message) noexcept {
  t_status.status = code;
  try {
    // The copy may need memory and throw; escaping from this noexcept function, the exception
    // would end the program.
    t_status.message.assign(message);
  } catch (...) {
    // Without memory for the explanation the code's own text has to do.
    t_status.message.clear();
  }
}

StatusCode get_status() noexcept { return t_status.status; }

// The reference is to the thread's own record, so the next setter call on that thread changes the
// text behind it.
const std::string& get_status_message() noexcept { return t_status.message; }

const char* status_text(StatusCode code) noexcept {
  // The range check keeps the index inside the table: code -33 gives index 0, SUCCESS (0) gives 33
  // and code 2 gives 35, the last.
  if (code >= kFirstNamed && code <= kLastNamed)
    return kTexts[static_cast<size_t>(code - kFirstNamed)];
  if (code >= kFirstInitializationCode && code <= kLastInitializationCode)
    return "INITIALIZATION_FAILED";
  return "";
}

}  // namespace Zorvan
