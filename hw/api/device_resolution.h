#pragma once

// Resolvers of the device exports: a handle's object as a device, and a
// device's trigger lists and records. Each takes what the step before gave
// and, when that is empty, gives nothing and leaves the status alone; the
// const forms serve the queries.

#include "api/object_resolution.h"
#include "core/status.h"
#include "devices/abstract_device.h"
#include "devices/generator.h"
#include "devices/oscilloscope.h"
#include "devices/trigger_inputs.h"
#include "devices/trigger_outputs.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

namespace Zorvan {

// INVALID_HANDLE for an object that is not a device.
inline std::shared_ptr<AbstractDevice> get_device(
    const std::shared_ptr<AbstractRefCountObject>& object) {
  return class_test<AbstractDevice>(object);
}

inline std::shared_ptr<const AbstractDevice> get_const_device(
    const std::shared_ptr<AbstractRefCountObject>& object) {
  return class_test<const AbstractDevice>(object);
}

// INVALID_HANDLE for an oscilloscope or any other object.
inline std::shared_ptr<Generator> get_generator(
    const std::shared_ptr<AbstractRefCountObject>& object) {
  return class_test<Generator>(object);
}

inline std::shared_ptr<const Generator> get_const_generator(
    const std::shared_ptr<AbstractRefCountObject>& object) {
  return class_test<const Generator>(object);
}

namespace Detail {

template <typename Device, typename T>
using ConstLike = std::conditional_t<std::is_const_v<Device>, const T, T>;

template <typename List, typename Device>
List* trigger_list(Device* device) {
  if (device == nullptr)
    return nullptr;
  List* list = dynamic_cast<List*>(device);
  if (list == nullptr)
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
  return list;
}

// Outputs report a missing index with the same code as inputs.
template <typename Record, typename List>
Record* trigger_record(List* list, uint16_t index) {
  if (list == nullptr)
    return nullptr;
  Record* record = nullptr;
  if constexpr (std::is_same_v<std::remove_const_t<List>, TriggerInputs>)
    record = list->getInput(index);
  else
    record = list->getOutput(index);
  if (record == nullptr)
    set_status(ZORVAN_HW_STATUS_INVALID_INPUT);
  return record;
}

}  // namespace Detail

// NOT_SUPPORTED for a device without trigger inputs (outputs).
template <typename Device>
Detail::ConstLike<Device, TriggerInputs>* get_trigger_inputs(Device* device) {
  return Detail::trigger_list<Detail::ConstLike<Device, TriggerInputs>>(device);
}

template <typename Device>
Detail::ConstLike<Device, TriggerOutputs>* get_trigger_outputs(Device* device) {
  return Detail::trigger_list<Detail::ConstLike<Device, TriggerOutputs>>(device);
}

// As above, then INVALID_INPUT for an index not below the count.
template <typename Device>
Detail::ConstLike<Device, TriggerInput>* get_trigger_input(Device* device, uint16_t index) {
  return Detail::trigger_record<Detail::ConstLike<Device, TriggerInput>>(
      get_trigger_inputs(device), index);
}

template <typename Device>
Detail::ConstLike<Device, TriggerOutput>* get_trigger_output(Device* device, uint16_t index) {
  return Detail::trigger_record<Detail::ConstLike<Device, TriggerOutput>>(
      get_trigger_outputs(device), index);
}

// INVALID_HANDLE for a generator or any other object.
inline std::shared_ptr<Oscilloscope> get_oscilloscope(
    const std::shared_ptr<AbstractRefCountObject>& object) {
  return class_test<Oscilloscope>(object);
}

inline std::shared_ptr<const Oscilloscope> get_const_oscilloscope(
    const std::shared_ptr<AbstractRefCountObject>& object) {
  return class_test<const Oscilloscope>(object);
}

// A channel with the oscilloscope that owns it; the caller's reference to
// the oscilloscope keeps both alive.
struct ScopeChannel {
  Oscilloscope& scope;
  OscilloscopeChannel& channel;
};

// The class test of get_oscilloscope, then INVALID_CHANNEL for a number not
// below the channel count. The number is taken modulo 65536.
inline std::optional<ScopeChannel> get_oscilloscope_channel(
    const std::shared_ptr<AbstractRefCountObject>& object, uint32_t ch) {
  const std::shared_ptr<Oscilloscope> scope = get_oscilloscope(object);
  if (!scope)
    return std::nullopt;
  OscilloscopeChannel* channel = scope->getChannel(static_cast<uint16_t>(ch));
  if (channel == nullptr) {
    set_status(ZORVAN_HW_STATUS_INVALID_CHANNEL);
    return std::nullopt;
  }
  return ScopeChannel{*scope, *channel};
}

}  // namespace Zorvan
