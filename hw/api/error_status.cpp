/*
 * Translates failures into the library's status codes, for exceptions as well as for the error
 * codes recorded by list items. Item errors take the same path whether thrown or merely stored, so
 * both give the same status. What has no code of its own ends as UNSUCCESSFUL.
 */
#include "api/error_status.h"

#include "devices/invalid_value.h"
#include "list/abstract_device_list_item.h"
#include "network/zvip_error_exception.h"

namespace Zorvan {
namespace {

// Item error codes.
enum : uint32_t {
  NoError = 0,
  InvalidFirmware = 1,
  InvalidEeprom = 2,
  InvalidCombination = 3,
  InitializationFailed = 4,
};

// The instruments' own failure codes, reported negated (-10001 to -10007);
// the status table has no other sub-code, so any other one is reported as
// the generic failure.
constexpr uint32_t kFirstOwnInitializationCode = 10001;
constexpr uint32_t kLastOwnInitializationCode = 10007;

}  // namespace

void set_status_from_current_exception() noexcept {
  try {
    // Rethrows the exception being handled so that the clauses below can sort it by type. Call
    // this only from within a catch block: with no exception in flight, throw ends the program.
    throw;
  } catch (const AbstractDeviceListItem::Error& error) {
    set_status_from_item_error(error.code, error.subCode, ZORVAN_HW_STATUS_UNSUCCESSFUL);
  } catch (const EInvalidValue&) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
  } catch (const ZVIP::ErrorException& error) {
    set_status(error.getCode() == ZVIP::ErrorException::ObjectGone ? ZORVAN_HW_STATUS_OBJECT_GONE
                                                                   : ZORVAN_HW_STATUS_UNSUCCESSFUL);
  } catch (...) {
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
  }
}

void set_status_from_item_error(uint32_t code, uint32_t subCode, StatusCode noErrorStatus) noexcept {
  switch (code) {
  case NoError:
    set_status(noErrorStatus);
    break;
  case InvalidFirmware:
    set_status(ZORVAN_HW_STATUS_INVALID_FIRMWARE);
    break;
  case InvalidEeprom:
    set_status(ZORVAN_HW_STATUS_INVALID_EEPROM);
    break;
  case InvalidCombination:
    set_status(ZORVAN_HW_STATUS_INVALID_KXCF_COMBINED_DEVICE);
    break;
  case InitializationFailed:
    // Sub-code 10003 becomes status -10003, while 10008 gives INITIALIZATION_FAILED. The cast to
    // signed comes before the minus, which would otherwise wrap around in unsigned arithmetic.
    set_status(subCode >= kFirstOwnInitializationCode && subCode <= kLastOwnInitializationCode
                   ? static_cast<StatusCode>(-static_cast<int32_t>(subCode))
                   : ZORVAN_HW_STATUS_INITIALIZATION_FAILED);
    break;
  default:
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    break;
  }
}

}  // namespace Zorvan
