#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Zorvan {

// The family's names by library product id: the four USB models and the
// two OEM names that device data select (42, 43). Empty for any other id.
const char* getProductNameKXB(uint32_t productId, bool shortName, size_t* length);
// Variant 1 turns the KXB into the MTR-N and the KXBD into the MTR-ND.
uint32_t mapProductIdKXB(uint32_t productId, uint32_t variant);
// The rate suffix of the name ("-50" for 50 MS/s); the OEM names carry none.
std::string getNameSuffixKXB(uint32_t productId, double maximumSampleRate);

}  // namespace Zorvan
