#include "core/status.h"

#include <zorvan/hw.h>

#include <cstdint>
#include <cstdlib>

using namespace Zorvan;

// The caller gets a plain array of pointers; its length is kept in the slot
// just before the first pointer, so that set can refuse an index past the
// end instead of writing beyond the allocation. Needs no library context.

namespace {

constexpr uint32_t kLengthMax = 255;

void** slots_of(void** array) { return array - 1; }

uint32_t length_of(void** array) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slots_of(array)[0]));
}

}  // namespace

void** zorvan_hw_pointerarray_new(uint32_t length) {
  if (length == 0 || length > kLengthMax) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return nullptr;
  }
  // calloc: every pointer starts null, and a failure is a null result.
  auto** slots = static_cast<void**>(std::calloc(length + 1, sizeof(void*)));
  if (slots == nullptr) {
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return nullptr;
  }
  slots[0] = reinterpret_cast<void*>(static_cast<uintptr_t>(length));
  set_status(ZORVAN_HW_STATUS_SUCCESS);
  return slots + 1;
}

void zorvan_hw_pointerarray_delete(void** array) {
  if (array != nullptr)
    std::free(slots_of(array));
  set_status(ZORVAN_HW_STATUS_SUCCESS);
}

void zorvan_hw_pointerarray_set(void** array, uint32_t index, void* pointer) {
  if (array == nullptr) {
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return;
  }
  if (index >= length_of(array)) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return;
  }
  array[index] = pointer;
  set_status(ZORVAN_HW_STATUS_SUCCESS);
}
