/*
 * Converts values between the library's own forms and those of the C interface: texts, flag
 * arrays, dates, enumerations and device types. Both text copies end in copy_two_strings_out,
 * which alone holds the buffer rule. The number conversions map unknown input to 0, while
 * device_type_from_mask reports its outcome through the status.
 */
#include "api/output.h"

#include "core/status.h"

#include <algorithm>
#include <cstring>

namespace Zorvan {

uint32_t copy_two_strings_out(std::string_view first, std::string_view second, char* buffer,
                              uint32_t length, bool required) {
  const bool writable = buffer != nullptr && length != 0;
  if (first.empty() && second.empty()) {
    if (required) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    if (writable)
      buffer[0] = '\0';
    return 0;
  }
  if (writable) {
    // Like strncpy: the rest of the buffer is filled with NULs, and the last
    // byte is always one, cutting a text that fills the buffer short.
    const size_t fromFirst = std::min<size_t>(first.size(), length);
    // fromFirst is at most length, so the subtraction cannot wrap. "ABC" and "DE" with length 4
    // give 3 and 1 characters; the final NUL then replaces the D, and the result is still 5.
    const size_t fromSecond = std::min<size_t>(second.size(), length - fromFirst);
    // copy() rather than memcpy: an empty view may have no data at all.
    first.copy(buffer, fromFirst);
    second.copy(buffer + fromFirst, fromSecond);
    std::memset(buffer + fromFirst + fromSecond, 0, length - fromFirst - fromSecond);
    buffer[length - 1] = '\0';
  }
  return static_cast<uint32_t>(first.size() + second.size());
}

uint32_t copy_string_out(std::string_view text, char* buffer, uint32_t length, bool required) {
  return copy_two_strings_out(text, {}, buffer, length, required);
}

std::string string_from_c(const char* text, uint32_t maxLength) {
  if (text == nullptr)
    return {};
  // strnlen stops at maxLength, so a text without a NUL is not read beyond it.
  return std::string(text, strnlen(text, maxLength));
}

std::vector<bool> bool_array_to_vector(uint16_t count, const bool* array, uint16_t arrayLength) {
  std::vector<bool> flags(count, false);
  if (array != nullptr) {
    // Read as bytes: a C caller may pass any non-zero value for true.
    const auto* bytes = reinterpret_cast<const uint8_t*>(array);
    // Flags past the shorter of the two counts keep their initial false.
    const uint16_t given = std::min(count, arrayLength);
    for (uint16_t i = 0; i < given; ++i)
      flags[i] = bytes[i] != 0;
  }
  return flags;
}

uint32_t calibration_date_to_api(uint32_t storedDate) {
  // 0x07E8030F (15 March 2024) gives 0x030F here, 0x0F03 once the bytes are swapped, and
  // 0x0F0307E8 as the answer.
  const uint32_t monthAndDay = storedDate & 0xFFFF;
  const uint32_t dayAndMonth = ((monthAndDay & 0xFF) << 8) | (monthAndDay >> 8);
  return (dayAndMonth << 16) | (storedDate >> 16);
}

uint32_t connector_type_to_api(int32_t connectorType) {
  switch (connectorType) {
  case 1:
    return 1;
  case 2:
    return 2;
  case 3:
    return 4;
  default:
    return 0;
  }
}

uint32_t data_raw_type_to_api(DataRawType type) {
  const bool known = getDataRawTypeSize(type) != 0;
  // Type value 3 gives 1 << 2 = 4. The size test comes first, so the shift is only worked out for
  // a type that has a size.
  return known ? uint32_t{1} << (static_cast<uint32_t>(type) - 1) : 0;
}

int32_t linktest_result_to_api(uint8_t result) { return result == 1 || result == 2 ? result : 0; }

DeviceType device_type_from_mask(uint32_t mask) {
  if (mask == 1u << static_cast<uint32_t>(DeviceType::Oscilloscope)) {
    set_status(ZORVAN_HW_STATUS_SUCCESS);
    return DeviceType::Oscilloscope;
  }
  if (mask == 1u << static_cast<uint32_t>(DeviceType::Generator)) {
    set_status(ZORVAN_HW_STATUS_SUCCESS);
    return DeviceType::Generator;
  }
  set_status(ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE);
  // The cast gives a value that is neither of the two types accepted above, so callers can tell it
  // apart without reading the status.
  return static_cast<DeviceType>(3);
}

}  // namespace Zorvan
