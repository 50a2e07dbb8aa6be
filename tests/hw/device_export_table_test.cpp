// The device sections of the C interface on live oscilloscopes of every
// model: identity and network address, the list item, the battery and the
// trigger inputs and outputs, each row as the model's capabilities answer
// it, unsupported features included.

#include "hw/scope_export_table.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Zorvan::Test;
using namespace Zorvan::Test::ScopeTable;

namespace {
namespace device_rows {

// What the opened oscilloscope says of its instrument. Local demos are
// reached over no network; remote twins over the loopback.
std::vector<Row> deviceIdentityRows() {
  // The form picks a name: 0 the full one, 1 the short one, 2 the shortest. The function returned
  // outlives this call, so it holds the form by value.
  const auto name = [](int form) { return [=](const ScopeModel& m) { return demoName(m, form); }; };
  // Wraps the answer a remote model gives; a local one must answer 0 with kNotSupported. The port
  // row, for example, expects true from a remote twin and 0 from a local demo, which equals the
  // false its question makes of port 0.
  const auto network = [](Answer remote) {
    return [=](const ScopeModel& m) { return m.remote ? remote : answer(0, kNotSupported); };
  };
  // Each row holds a label, a question put to the handle and the answer expected of the model. The
  // 3 of the interfaces sets two bits, one for the device and one for the oscilloscope.
  return {
      {"an oscilloscope", ask<zorvan_hw_device_get_type>(), [](auto&) { return answer(1); }},
      {"a device and an oscilloscope", ask<zorvan_hw_object_get_interfaces>(),
       [](auto&) { return answer(3); }},
      {"not removed", ask<zorvan_hw_object_is_removed>(), [](auto&) { return answer(false); }},
      {"events to a callback, then none",
       [](uint32_t h, const ScopeModel&) {
         // The library gets the address of this local counter, so the callback has to be removed
         // before the function returns; otherwise a later event would write through a dead
         // pointer.
         int calls = 0;
         zorvan_hw_object_set_event_callback(
             h, [](void* data, uint32_t, uint32_t) { ++*static_cast<int*>(data); }, &calls);
         // status() tells of the latest call, so the first result is kept before the second call
         // replaces it. Both have to be kSuccess.
         const int32_t set = status();
         zorvan_hw_object_set_event_callback(h, nullptr, nullptr);
         return answer(set, status());
       },
       [](auto&) { return answer(kSuccess); }},
      {"listed under its serial number and product",
       [](uint32_t h, const ScopeModel&) {
         const uint32_t item =
             zorvan_hw_devicelist_get_item_by_serial_number(zorvan_hw_device_get_serial_number(h));
         return answer(zorvan_hw_devicelistitem_get_product_id(item), status());
       },
       [](auto& m) { return answer(m.productId); }},
      {"the first item of its product",
       [](uint32_t h, const ScopeModel&) {
         // Other instruments may share the product id, so the item found need not be the opened
         // one; the row compares the product id and nothing else.
         const uint32_t item =
             zorvan_hw_devicelist_get_item_by_product_id(zorvan_hw_device_get_product_id(h));
         return answer(zorvan_hw_devicelistitem_get_product_id(item), status());
       },
       [](auto& m) { return answer(m.productId); }},
      {"product id", ask<zorvan_hw_device_get_product_id>(),
       [](auto& m) { return answer(m.productId); }},
      {"name", askText<zorvan_hw_device_get_name>(name(0)),
       [](auto& m) { return text(demoName(m, 0)); }},
      {"short name", askText<zorvan_hw_device_get_name_short>(name(1)),
       [](auto& m) { return text(demoName(m, 1)); }},
      {"shortest name", askText<zorvan_hw_device_get_name_shortest>(name(2)),
       [](auto& m) { return text(demoName(m, 2)); }},
      {"no calibration date", ask<zorvan_hw_device_get_calibration_date>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"address", askText<zorvan_hw_device_get_ip_address>([](auto&) { return std::string("127.0.0.1"); }),
       network(text("127.0.0.1"))},
      {"port",
       [](uint32_t h, const ScopeModel&) {
         // The port is stored first because the order in which arguments are evaluated is
         // unspecified, and status() must run after the call. The table knows no port number, so
         // the row only checks that it is not 0.
         const uint16_t port = zorvan_hw_device_get_ip_port(h);
         return answer(port != 0, status());
       },
       network(answer(true))},
  };
}

// What the device-list item of the opened oscilloscope says.
std::vector<Row> itemRows() {
  const auto name = [](int form) { return [=](const ScopeModel& m) { return demoName(m, form); }; };
  const auto network = [](Answer remote) {
    return [=](const ScopeModel& m) { return m.remote ? remote : answer(0, kNotSupported); };
  };
  // Device types are bits. The oscilloscope is 1 and a generator adds 2, so the types row expects
  // 3 from a model with a generator and 1 from one without; the 4 asked further down is no type
  // and must be refused.
  const uint32_t scopeType = ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE;
  const uint32_t generatorType = ZORVAN_HW_DEVICETYPE_GENERATOR;
  // The questions are put while the oscilloscope is open, which is why it cannot be opened again
  // and names Local as its opener, while a generator in the same instrument still can. An
  // interface value of 16 marks an item reached through a server. The contained serial numbers are
  // asked with a null buffer of length 0, so only their count comes back, 0 for a remote model.
  return {
      {"product id", ask<zorvan_hw_devicelistitem_get_product_id>(),
       [](auto& m) { return answer(m.productId); }},
      {"name", askText<zorvan_hw_devicelistitem_get_name>(name(0)),
       [](auto& m) { return text(demoName(m, 0)); }},
      {"short name", askText<zorvan_hw_devicelistitem_get_name_short>(name(1)),
       [](auto& m) { return text(demoName(m, 1)); }},
      {"shortest name", askText<zorvan_hw_devicelistitem_get_name_shortest>(name(2)),
       [](auto& m) { return text(demoName(m, 2)); }},
      {"no calibration date", ask<zorvan_hw_devicelistitem_get_calibration_date>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"serial number",
       [](uint32_t h, const ScopeModel&) {
         // The table cannot name the serial number, so the row checks a round trip: the number
         // must be nonzero, and looking it up must give this same handle. A zero is not looked up.
         const uint32_t serial = zorvan_hw_devicelistitem_get_serial_number(h);
         return answer(serial != 0 && zorvan_hw_devicelist_get_item_by_serial_number(serial) == h,
                       status());
       },
       [](auto&) { return answer(true); }},
      {"types", ask<zorvan_hw_devicelistitem_get_types>(),
       [](auto& m) { return answer(m.generator ? 3 : 1); }},
      {"the scope is open", ask<zorvan_hw_devicelistitem_can_open>(scopeType),
       [](auto&) { return answer(false); }},
      {"the generator can be opened", ask<zorvan_hw_devicelistitem_can_open>(generatorType),
       [](auto& m) { return answer(m.generator); }},
      {"no such type", ask<zorvan_hw_devicelistitem_can_open>(4u),
       [](auto&) { return answer(false, ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE); }},
      {"opened here", askText<zorvan_hw_devicelistitem_opened_by>(
                          [](auto&) { return std::string("Local"); }, scopeType),
       [](auto&) { return text("Local"); }},
      {"a demo", ask<zorvan_hw_devicelistitem_is_demo>(), [](auto& m) { return answer(!m.remote); }},
      {"reached through a server", ask<zorvan_hw_object_get_interfaces>(),
       [](auto& m) { return answer(m.remote ? 16 : 0); }},
      {"server", ask<zorvan_hw_devicelistitem_has_server>(),
       [](auto& m) { return answer(m.remote); }},
      {"address", askText<zorvan_hw_devicelistitem_get_ip_address>(
                      [](auto&) { return std::string("127.0.0.1"); }),
       network(text("127.0.0.1"))},
      {"port",
       [](uint32_t h, const ScopeModel&) {
         return answer(zorvan_hw_devicelistitem_get_ip_port(h) != 0, status());
       },
       network(answer(true))},
      {"no contained instruments",
       ask<zorvan_hw_devicelistitem_get_contained_serial_numbers>(static_cast<uint32_t*>(nullptr),
                                                                   0u),
       network(answer(0))},
      {"no contained product id",
       [](uint32_t h, const ScopeModel&) {
         // Asks for the item's own serial number as if it were that of a contained instrument. A
         // remote item contains none, so the number is refused; a local item does not support the
         // question at all.
         return answer(zorvan_hw_devicelistitemcombined_get_product_id(
                           h, zorvan_hw_devicelistitem_get_serial_number(h)),
                       status());
       },
       network(answer(0, ZORVAN_HW_STATUS_INVALID_CONTAINED_DEVICE_SERIALNUMBER))},
  };
}

// An output index past the last is reported with the inputs' status.
constexpr int32_t kNoSuchOutput = ZORVAN_HW_STATUS_INVALID_INPUT;

// A name asked for: its length, and whether it is the text.
template <auto f>
auto askName(const char* text) {
  // The pointer is captured, not the text, so it must stay valid until the row has run; the
  // callers pass string literals.
  return [=](uint32_t handle, const ScopeModel&) {
    // Zeroed, so that the comparison reads an empty string when the function writes nothing.
    char buffer[32] = {};
    // Asks for index 0. For the name EXT 1 the row expects 5, kSuccess and true: five characters
    // without the terminator, and equal text.
    const double length = f(handle, uint16_t{0}, buffer, sizeof buffer);
    return answer(length, status(), std::string(buffer) == text);
  };
}

// A battery question asked with the device's own serial number and with
// another one, which names no member of a single instrument.
template <auto f>
auto askOwnSerial() {
  return [](uint32_t handle, const ScopeModel&) {
    // The serial number is an argument, so it is fetched before f runs, and status() afterwards
    // tells of f. The cast brings flags and counts to one type; a double holds each 32-bit integer
    // exactly.
    const double value = static_cast<double>(f(handle, zorvan_hw_device_get_serial_number(handle)));
    return answer(value, status());
  };
}

// Device functions: the battery a model simulates (charge 75, 30 to full,
// charging on a charger, no time to empty reported) and the trigger outputs.
std::vector<Row> deviceRows() {
  // Without a battery the answer is -1 with kNotSupported, which cannot be mistaken for a charge
  // of 0. battery(75) thus expects 75 from a model with a battery and -1 from the others.
  const auto battery = [](double value) {
    return [=](const ScopeModel& m) { return m.battery ? answer(value) : answer(-1, kNotSupported); };
  };
  // Input or output 0: without one, the index is refused (an output's as
  // an input's).
  const auto input = [](Answer offered) {
    // triggerInputs is a count. With 0 inputs even index 0 is past the last, so the expected
    // answer becomes 0 with the invalid-input status.
    return [=](const ScopeModel& m) {
      return m.triggerInputs ? offered : answer(0, ZORVAN_HW_STATUS_INVALID_INPUT);
    };
  };
  const auto output = [](Answer offered) {
    return [=](const ScopeModel& m) { return m.triggerOutputs ? offered : answer(0, kNoSuchOutput); };
  };
  // The counterpart of battery for yes-or-no questions: a model without a battery answers false
  // rather than -1.
  const auto flag = [](bool value) {
    return [=](const ScopeModel& m) {
      return m.battery ? answer(value) : answer(false, kNotSupported);
    };
  };
  // The rows build on each other, so their order counts. Input kinds 3 are 1 + 2: one row sets 2,
  // the next tries 4, which is not among them, and must be refused with 2 still in force, as the
  // read-back row confirms. Output events 0x18 are 0x08 + 0x10, bits 3 and 4, so 0x10 is accepted
  // and 1 refused. The rows that expect an input or output to be disabled at first must come
  // before those that enable it. An index lookup that finds nothing gives 0xFFFF.
  return {
      {"has battery", ask<zorvan_hw_device_has_battery>(),
       [](auto& m) { return answer(m.battery); }},
      {"battery charge", ask<zorvan_hw_device_get_battery_charge>(), battery(75)},
      {"battery time to full", ask<zorvan_hw_device_get_battery_time_to_full>(), battery(30)},
      {"battery time to empty, not reported", ask<zorvan_hw_device_get_battery_time_to_empty>(),
       [](auto&) { return answer(-1, kNotSupported); }},
      {"charger connected", ask<zorvan_hw_device_is_battery_charger_connected>(), flag(true)},
      {"battery charging", ask<zorvan_hw_device_is_battery_charging>(), flag(true)},
      {"battery not broken", ask<zorvan_hw_device_is_battery_broken>(), flag(false)},
      {"has battery, own serial number", askOwnSerial<zorvan_hw_device_has_battery_ex>(),
       [](auto& m) { return answer(m.battery); }},
      {"battery charge, own serial number",
       askOwnSerial<zorvan_hw_device_get_battery_charge_ex>(), battery(75)},
      {"time to full, own serial number",
       askOwnSerial<zorvan_hw_device_get_battery_time_to_full_ex>(), battery(30)},
      {"time to empty, own serial number",
       askOwnSerial<zorvan_hw_device_get_battery_time_to_empty_ex>(),
       [](auto&) { return answer(-1, kNotSupported); }},
      {"charger, own serial number",
       askOwnSerial<zorvan_hw_device_is_battery_charger_connected_ex>(), flag(true)},
      {"charging, own serial number", askOwnSerial<zorvan_hw_device_is_battery_charging_ex>(),
       flag(true)},
      {"broken, own serial number", askOwnSerial<zorvan_hw_device_is_battery_broken_ex>(),
       flag(false)},
      {"has battery, another serial number", ask<zorvan_hw_device_has_battery_ex>(123456u),
       [](auto&) { return answer(false, kNotSupported); }},
      {"charge, another serial number", ask<zorvan_hw_device_get_battery_charge_ex>(123456u),
       [](auto&) { return answer(-1, kNotSupported); }},
      {"no wireless trigger module", ask<zorvan_hw_device_has_wireless_trigger_module>(),
       [](auto&) { return answer(false); }},
      // Trigger inputs, usable in block mode, the mode a scope starts in.
      {"trigger input count", ask<zorvan_hw_device_trigger_get_input_count>(),
       [](auto& m) { return answer(m.triggerInputs); }},
      {"input EXT 1 by id", ask<zorvan_hw_device_trigger_get_input_index_by_id>(0x300100u),
       [](auto& m) { return answer(m.triggerInputs ? 0 : 0xFFFF); }},
      {"input of id 0", ask<zorvan_hw_device_trigger_get_input_index_by_id>(0u),
       [](auto&) { return answer(0xFFFF, kInvalidValue); }},
      {"input available", ask<zorvan_hw_device_trigger_input_is_available>(uint16_t{0}),
       input(answer(true))},
      {"input not available in stream mode",
       ask<zorvan_hw_oscilloscope_trigger_input_is_available_ex>(uint16_t{0}, 1u),
       input(answer(false))},
      {"input id", ask<zorvan_hw_device_trigger_input_get_id>(uint16_t{0}), input(answer(0x300100))},
      {"input name", askName<zorvan_hw_device_trigger_input_get_name>("EXT 1"),
       input(answer(5, kSuccess, true))},
      {"input kinds", ask<zorvan_hw_device_trigger_input_get_kinds>(uint16_t{0}), input(answer(3))},
      {"input kinds in block mode",
       ask<zorvan_hw_oscilloscope_trigger_input_get_kinds_ex>(uint16_t{0}, 2u), input(answer(3))},
      {"input kinds in stream mode",
       ask<zorvan_hw_oscilloscope_trigger_input_get_kinds_ex>(uint16_t{0}, 1u), input(answer(0))},
      {"input falling edge", ask<zorvan_hw_device_trigger_input_set_kind>(uint16_t{0}, uint64_t{2}),
       input(answer(2))},
      {"input kind the input lacks",
       ask<zorvan_hw_device_trigger_input_set_kind>(uint16_t{0}, uint64_t{4}),
       input(answer(2, kInvalidValue))},
      {"input kind read back", ask<zorvan_hw_device_trigger_input_get_kind>(uint16_t{0}),
       input(answer(2))},
      {"input disabled at first", ask<zorvan_hw_device_trigger_input_get_enabled>(uint16_t{0}),
       input(answer(false))},
      {"input enabled", ask<zorvan_hw_device_trigger_input_set_enabled>(uint16_t{0}, true),
       input(answer(true))},
      {"input not triggered", ask<zorvan_hw_oscilloscope_trigger_input_is_triggered>(uint16_t{0}),
       input(answer(false))},
      {"input disabled", ask<zorvan_hw_device_trigger_input_set_enabled>(uint16_t{0}, false),
       input(answer(false))},
      // Trigger outputs, each for events 3 and 4.
      {"output EXT 2 by id", ask<zorvan_hw_device_trigger_get_output_index_by_id>(0x300200u),
       [](auto& m) { return answer(m.triggerOutputs ? 1 : 0xFFFF); }},
      {"output name", askName<zorvan_hw_device_trigger_output_get_name>("EXT 1"),
       output(answer(5, kSuccess, true))},
      {"output events", ask<zorvan_hw_device_trigger_output_get_events>(uint16_t{0}),
       output(answer(0x18))},
      {"output event 4", ask<zorvan_hw_device_trigger_output_set_event>(uint16_t{0}, uint64_t{0x10}),
       output(answer(0x10))},
      {"output event the output lacks",
       ask<zorvan_hw_device_trigger_output_set_event>(uint16_t{0}, uint64_t{1}),
       output(answer(0x10, kInvalidValue))},
      {"output event read back", ask<zorvan_hw_device_trigger_output_get_event>(uint16_t{0}),
       output(answer(0x10))},
      {"output disabled at first", ask<zorvan_hw_device_trigger_output_get_enabled>(uint16_t{0}),
       output(answer(false))},
      {"output enabled", ask<zorvan_hw_device_trigger_output_set_enabled>(uint16_t{0}, true),
       output(answer(true))},
      {"output fired off its manual event", ask<zorvan_hw_device_trigger_output_trigger>(uint16_t{0}),
       output(answer(false, kNotSupported))},
      {"output disabled", ask<zorvan_hw_device_trigger_output_set_enabled>(uint16_t{0}, false),
       output(answer(false))},
      {"trigger output count", ask<zorvan_hw_device_trigger_get_output_count>(),
       [](auto& m) { return answer(m.triggerOutputs); }},
      {"first trigger output id", ask<zorvan_hw_device_trigger_output_get_id>(uint16_t{0}),
       [](auto& m) {
         // Index 0 is the first output, whose id is the same 0x300100 that the input EXT 1 has; a
         // model without outputs refuses the index.
         return m.triggerOutputs ? answer(0x300100) : answer(0, kNoSuchOutput);
       }},
      {"trigger output id past the last",
       [](uint32_t h, const ScopeModel& m) {
         // The count is the first index past the last: with two outputs, 0 and 1 exist and 2 is
         // asked; with none, 0 is asked. Each model must therefore refuse, and the expected answer
         // needs no case for models without outputs.
         const double id = zorvan_hw_device_trigger_output_get_id(h, m.triggerOutputs);
         return answer(id, status());
       },
       [](auto&) { return answer(0, kNoSuchOutput); }},
  };
}

// Runs once for each model the fixture is instantiated with; GetParam() is the model whose answers
// are expected.
TEST_P(ScopeExportTable, DeviceIdentityFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), deviceIdentityRows());
}

TEST_P(ScopeExportTable, ItemFunctionsAnswerAsTheModelsCapabilities) {
  runRows(item, GetParam(), itemRows());
}

// These rows change the instrument. They need an input and an output that start disabled and leave
// them disabled, but the input kind stays at 2 and the output event at 0x10.
TEST_P(ScopeExportTable, DeviceFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), deviceRows());
}

}  // namespace device_rows
}  // namespace
