#pragma once

#include "core/data_raw_type.h"
#include "devices/device_type.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zorvan {

// Texts go to caller buffers by one rule: copy as far as the buffer
// reaches, a NUL in its last byte, return the full length so that the
// caller learns the size it needs (result + 1). An empty text that is
// required sets NOT_SUPPORTED and leaves the buffer alone.
uint32_t copy_string_out(std::string_view text, char* buffer, uint32_t length, bool required);
// The same for two texts joined, such as a name and its suffix.
uint32_t copy_two_strings_out(std::string_view first, std::string_view second, char* buffer,
                              uint32_t length, bool required);

// At most maxLength characters of a caller's text, up to its first NUL;
// empty for null.
std::string string_from_c(const char* text, uint32_t maxLength);

// count flags, false unless set in the caller's array (which may be null or
// shorter); any non-zero byte counts as true.
std::vector<bool> bool_array_to_vector(uint16_t count, const bool* array, uint16_t arrayLength);

// Stored dates hold year (bits 31..16), month (15..8), day (7..0); the C
// interface answers day (31..24), month (23..16), year (15..0).
uint32_t calibration_date_to_api(uint32_t storedDate);

// Enumerations cross the C interface as single-bit masks; unknown values
// give 0.
uint32_t connector_type_to_api(int32_t connectorType);
uint32_t data_raw_type_to_api(DataRawType type);
int32_t linktest_result_to_api(uint8_t result);

// The one type a mask names; anything but exactly bit 0 or bit 1 sets
// INVALID_DEVICE_TYPE and gives the out-of-range type 3.
DeviceType device_type_from_mask(uint32_t mask);

}  // namespace Zorvan
