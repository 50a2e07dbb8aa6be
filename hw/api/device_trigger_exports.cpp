/*
 * Exposes the trigger inputs and outputs of devices to C callers, addressed by device handle and
 * 16-bit index. with_input, with_output and with_list resolve a handle step by step to a record or
 * list and then run the body given by the export; the first step that fails sets the status, and
 * the fallback is returned. Kinds, events and measure modes are indexes inside the records but
 * single-bit masks at the interface, so setters decode with single_bit and getters encode with
 * index_mask. Setters read the record back after writing and return what is in force.
 */
#include "api/call.h"
#include "api/device_resolution.h"
#include "api/output.h"
#include "combined/wireless_trigger_module.h"

#include <zorvan/hw.h>

#include <bit>

using namespace Zorvan;

namespace {

// Means that no record was found. The search in index_by_id stops before this value, so it can
// never also be a real index.
constexpr uint16_t kNoIndex = 0xFFFF;
// Kinds 0 to 14 and events 0 to 5 exist; 15 and 6 mean none.
constexpr uint32_t kLastKind = 14;
constexpr uint32_t kLastEvent = 5;
// Two measure modes are accepted: mask 1 selects mode 0 and mask 2 selects mode 1.
constexpr uint32_t kLastMeasureMode = 1;

// Whether the 64-bit value is one bit at most lastIndex; bit tells which.
bool single_bit(uint64_t mask, uint32_t lastIndex, uint32_t& bit) {
  // Rejects zero as well as several bits, such as 6, and leaves bit unwritten in both cases.
  if (!std::has_single_bit(mask))
    return false;
  bit = static_cast<uint32_t>(std::countr_zero(mask));
  // The output is already written when this fails, so callers must go by the result. With
  // lastIndex 14, mask 0x4000 gives bit 14 and passes, while 0x8000 gives bit 15 and fails.
  return bit <= lastIndex;
}

// A kind or event index as the mask that crosses the C interface.
uint64_t index_mask(uint32_t index) { return index < 32 ? uint64_t{1} << index : 0; }

// The device's input (output) at the index, on a device of class Device;
// with needsAvailable an input the device cannot use now is NOT_AVAILABLE.
template <typename Device, typename Result, typename Body>
Result with_input(uint32_t handle, uint16_t index, bool needsAvailable, Result fallback,
                  Body&& body) noexcept {
  return with_resolved(
      handle, fallback,
      [index, needsAvailable](const std::shared_ptr<AbstractRefCountObject>& object) {
        // Each step passes null on without touching the status, so the first failure is the one
        // reported. A const Device yields a const record, a plain one a writable record. The
        // pointer from class_test is gone after this statement, so the record relies on the
        // handle's object staying alive until the body has run.
        auto* input = get_trigger_input(class_test<Device>(object).get(), index);
        // The null test comes first, both to protect the call and to keep the status already set
        // for a bad handle or index.
        if (input != nullptr && needsAvailable && !input->isAvailable()) {
          set_status(ZORVAN_HW_STATUS_NOT_AVAILABLE);
          // A null pointer of the same type as input: the lambda's return type is deduced, and a
          // bare nullptr would not match the other return.
          return decltype(input){};
        }
        return input;
      },
      body);
}

template <typename Device, typename Result, typename Body>
Result with_output(uint32_t handle, uint16_t index, Result fallback, Body&& body) noexcept {
  // The same steps as with_input, but without an availability test, which is made for inputs only.
  return with_resolved(
      handle, fallback,
      [index](const std::shared_ptr<AbstractRefCountObject>& object) {
        return get_trigger_output(class_test<Device>(object).get(), index);
      },
      body);
}

template <typename List, typename Result, typename Body>
Result with_list(uint32_t handle, Result fallback, Body&& body) noexcept {
  return with_resolved(
      handle, fallback,
      [](const std::shared_ptr<AbstractRefCountObject>& object) -> const List* {
        const auto device = get_const_device(object);
        // Only the chosen branch is compiled; the other would return a pointer to the wrong list
        // type.
        if constexpr (std::is_same_v<List, TriggerInputs>)
          return get_trigger_inputs(device.get());
        else
          return get_trigger_outputs(device.get());
      },
      body);
}

// The first index in list order whose record has the id.
template <typename List>
uint16_t index_by_id(uint32_t handle, uint32_t id) {
  return with_list<List>(handle, kNoIndex, [id](const List& list) -> uint16_t {
    // Zero is refused as a search value before any record is read, so a record whose id is 0
    // cannot be found this way.
    if (id == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return kNoIndex;
    }
    // The second bound keeps the index at 65534 or less, so the cast to 16 bits loses nothing.
    for (uint32_t index = 0; index < list.getCount() && index < kNoIndex; ++index) {
      const auto i = static_cast<uint16_t>(index);
      uint32_t recordId = 0;
      // The record is used without a null test because the index is below the count.
      if constexpr (std::is_same_v<List, TriggerInputs>)
        recordId = list.getInput(i)->getId();
      else
        recordId = list.getOutput(i)->getId();
      if (recordId == id)
        return i;
    }
    // An id that no record has is not treated as an error: the status is left alone and the
    // returned index alone tells.
    return kNoIndex;
  });
}

using Device = AbstractDevice;
using ConstDevice = const AbstractDevice;
using ConstOscilloscope = const Oscilloscope;

}  // namespace

uint16_t zorvan_hw_device_trigger_get_input_count(uint32_t handle) {
  return with_list<TriggerInputs>(handle, uint16_t{0}, [](const TriggerInputs& inputs) {
    return static_cast<uint16_t>(inputs.getCount());
  });
}

uint16_t zorvan_hw_device_trigger_get_input_index_by_id(uint32_t handle, uint32_t id) {
  return index_by_id<TriggerInputs>(handle, id);
}

bool zorvan_hw_device_trigger_input_is_available(uint32_t handle, uint16_t input) {
  // Availability is the question here, so it must not be demanded first: an unavailable input
  // would otherwise set NOT_AVAILABLE instead of giving a plain false.
  return with_input<ConstDevice>(handle, input, false, false,
                                 [](const TriggerInput& record) { return record.isAvailable(); });
}

bool zorvan_hw_oscilloscope_trigger_input_is_available_ex(uint32_t handle, uint16_t input,
                                                          uint32_t measure_mode) {
  // The question concerns the given measure mode, so the input need not be available at present.
  return with_input<ConstOscilloscope>(handle, input, false, false,
                                       [measure_mode](const TriggerInput& record) {
                                         uint32_t mode = 0;
                                         // Exactly one mode must be given: mask 2 asks about mode
                                         // 1, while 0, 3 and 4 are INVALID_VALUE.
                                         if (!single_bit(measure_mode, kLastMeasureMode, mode)) {
                                           set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
                                           return false;
                                         }
                                         return record.isAvailableEx(mode);
                                       });
}

bool zorvan_hw_device_trigger_input_get_enabled(uint32_t handle, uint16_t input) {
  return with_input<ConstDevice>(handle, input, true, false,
                                 [](const TriggerInput& record) { return record.isEnabled(); });
}

bool zorvan_hw_device_trigger_input_set_enabled(uint32_t handle, uint16_t input, bool value) {
  return with_input<Device>(handle, input, true, false, [value](TriggerInput& record) {
    record.setEnabled(value);
    // Returns the state read back. A change that did not take shows only in this result, since no
    // status is set for it, unlike in the output's setter.
    return record.isEnabled();
  });
}

uint32_t zorvan_hw_device_trigger_input_get_id(uint32_t handle, uint16_t input) {
  return with_input<ConstDevice>(handle, input, false, uint32_t{0},
                                 [](const TriggerInput& record) { return record.getId(); });
}

uint32_t zorvan_hw_device_trigger_input_get_name(uint32_t handle, uint16_t input, char* buffer,
                                                 uint32_t length) {
  return with_input<ConstDevice>(handle, input, false, uint32_t{0},
                                 [&](const TriggerInput& record) {
                                   return copy_string_out(record.getName(), buffer, length, true);
                                 });
}

uint64_t zorvan_hw_device_trigger_input_get_kinds(uint32_t handle, uint16_t input) {
  return with_input<ConstDevice>(handle, input, true, uint64_t{0},
                                 [](const TriggerInput& record) { return record.getKinds(); });
}

uint64_t zorvan_hw_oscilloscope_trigger_input_get_kinds_ex(uint32_t handle, uint16_t input,
                                                           uint32_t measure_mode) {
  // As in is_available_ex, present availability is not required, so the kinds of a mode can be
  // queried while the input is unavailable.
  return with_input<ConstOscilloscope>(handle, input, false, uint64_t{0},
                                       [measure_mode](const TriggerInput& record) -> uint64_t {
                                         uint32_t mode = 0;
                                         if (!single_bit(measure_mode, kLastMeasureMode, mode)) {
                                           set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
                                           return 0;
                                         }
                                         return record.getKindsEx(mode);
                                       });
}

uint64_t zorvan_hw_device_trigger_input_get_kind(uint32_t handle, uint16_t input) {
  return with_input<ConstDevice>(handle, input, true, uint64_t{0},
                                 [](const TriggerInput& record) -> uint64_t {
                                   // An input that offers no kinds has no current one to report,
                                   // so getKind is not consulted.
                                   if (record.getKinds() == 0) {
                                     set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
                                     return 0;
                                   }
                                   // Kind 2 leaves as 1 << 2 = 4; an index of 32 or more leaves as
                                   // 0.
                                   return index_mask(record.getKind());
                                 });
}

uint64_t zorvan_hw_device_trigger_input_set_kind(uint32_t handle, uint16_t input, uint64_t value) {
  return with_input<Device>(handle, input, true, uint64_t{0}, [value](TriggerInput& record) {
    uint32_t kind = 0;
    // The failing branches set a status but do not return, so every path ends in reading back the
    // kind in force.
    if (record.getKinds() == 0) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    } else if (!single_bit(value, kLastKind, kind)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    } else {
      record.setKind(kind);
      // setKind gives no result, so reading back is how a refusal is noticed. For value 0x10 the
      // kind is 4; if the record then still holds kind 1, the caller gets 2 with INVALID_VALUE.
      if (record.getKind() != kind)
        set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    }
    return index_mask(record.getKind());
  });
}

bool zorvan_hw_oscilloscope_trigger_input_is_triggered(uint32_t handle, uint16_t input) {
  // Accepts oscilloscopes only, and the input must be available now, or the call gives false with
  // NOT_AVAILABLE.
  return with_input<ConstOscilloscope>(handle, input, true, false,
                                       [](const TriggerInput& record) {
                                         return record.isTriggered();
                                       });
}

uint16_t zorvan_hw_device_trigger_get_output_count(uint32_t handle) {
  return with_list<TriggerOutputs>(handle, uint16_t{0}, [](const TriggerOutputs& outputs) {
    return static_cast<uint16_t>(outputs.getCount());
  });
}

uint16_t zorvan_hw_device_trigger_get_output_index_by_id(uint32_t handle, uint32_t id) {
  return index_by_id<TriggerOutputs>(handle, id);
}

bool zorvan_hw_device_trigger_output_get_enabled(uint32_t handle, uint16_t output) {
  return with_output<ConstDevice>(handle, output, false,
                                  [](const TriggerOutput& record) { return record.isEnabled(); });
}

bool zorvan_hw_device_trigger_output_set_enabled(uint32_t handle, uint16_t output, bool value) {
  return with_output<Device>(handle, output, false, [value](TriggerOutput& record) {
    // Asking for the present state succeeds without writing to the record, even on an output whose
    // state cannot be changed.
    if (record.isEnabled() == value)
      return value;
    record.setEnabled(value);
    // The device may refuse the change by restoring the state.
    if (record.isEnabled() != value)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    // After a refusal this is the old state, returned together with NOT_SUPPORTED.
    return record.isEnabled();
  });
}

uint32_t zorvan_hw_device_trigger_output_get_id(uint32_t handle, uint16_t output) {
  return with_output<ConstDevice>(handle, output, uint32_t{0},
                                  [](const TriggerOutput& record) { return record.getId(); });
}

uint32_t zorvan_hw_device_trigger_output_get_name(uint32_t handle, uint16_t output, char* buffer,
                                                  uint32_t length) {
  return with_output<ConstDevice>(handle, output, uint32_t{0}, [&](const TriggerOutput& record) {
    return copy_string_out(record.getName(), buffer, length, true);
  });
}

uint64_t zorvan_hw_device_trigger_output_get_events(uint32_t handle, uint16_t output) {
  return with_output<ConstDevice>(handle, output, uint64_t{0},
                                  [](const TriggerOutput& record) { return record.getEvents(); });
}

uint64_t zorvan_hw_device_trigger_output_get_event(uint32_t handle, uint16_t output) {
  return with_output<ConstDevice>(handle, output, uint64_t{0}, [](const TriggerOutput& record) {
    // Event 5 leaves as 1 << 5 = 32.
    return index_mask(record.getEvent());
  });
}

uint64_t zorvan_hw_device_trigger_output_set_event(uint32_t handle, uint16_t output,
                                                   uint64_t value) {
  return with_output<Device>(handle, output, uint64_t{0}, [value](TriggerOutput& record) {
    uint32_t event = 0;
    // Accepts masks 1 to 32 with a single bit set. There is no separate test for an output without
    // events, as there is for an input without kinds.
    if (!single_bit(value, kLastEvent, event)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    } else {
      record.setEvent(event);
      // A valid mask may still name an event this output does not take; the comparison turns that
      // into INVALID_VALUE, and the event in force is returned below.
      if (record.getEvent() != event)
        set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    }
    return index_mask(record.getEvent());
  });
}

bool zorvan_hw_device_trigger_output_trigger(uint32_t handle, uint16_t output) {
  return with_output<Device>(handle, output, false, [](TriggerOutput& record) {
    const bool fired = record.trigger();
    if (!fired) {
      // The event is looked at only after a failed attempt, to explain it: with the manual event
      // selected the firing itself failed, and with another event the output is not set up for
      // firing by call.
      set_status(record.getEvent() == TriggerOutput::kManualEvent ? ZORVAN_HW_STATUS_UNSUCCESSFUL
                                                                   : ZORVAN_HW_STATUS_NOT_SUPPORTED);
    }
    return fired;
  });
}

bool zorvan_hw_device_has_wireless_trigger_module(uint32_t handle) {
  return with_object<const AbstractDevice>(handle, false, [](const AbstractDevice& device) {
    // The call's own share: the driver stays while its registers are read.
    const std::shared_ptr<AbstractHardware> hardware = device.getHardware();
    // Must precede the dereference below, since a device may have no hardware to give.
    if (!hardware) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return false;
    }
    return detectWirelessTriggerModule(*hardware).present;
  });
}
