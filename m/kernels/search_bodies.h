#pragma once
// The vector bodies of the u8 and u16 level and band searches. Each lives in
// a translation unit compiled for its instruction set; call one only when
// the option flags allow it.

#include "search.h"

namespace Zorvan::M {

uint64_t blockSearchSse42(const uint8_t* data, uint64_t count, uint64_t from,
                          Condition<uint8_t> condition);
uint64_t blockSearchSse42(const uint16_t* data, uint64_t count, uint64_t from,
                          Condition<uint16_t> condition);

// Only x >= level has an AVX2 body.
uint64_t blockSearchAtOrAboveAvx2(const uint16_t* data, uint64_t count, uint64_t from,
                                  uint16_t level);

// The sample-by-sample search that every body falls back to for its tail.
template <typename T>
uint64_t scanSamples(const T* data, uint64_t count, uint64_t from, Condition<T> condition);

}  // namespace Zorvan::M
