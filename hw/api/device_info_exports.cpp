/*
 * C entry points that tell what an opened device is: its type, numbers, names and network address.
 * Each resolves the handle to a const device and reads one property; the network ones go a step
 * further, to the device's driver. A number of 0 is treated as unknown and sets NOT_SUPPORTED, so
 * a caller can tell it from a real value only by the status.
 */
#include "api/call.h"
#include "api/device_resolution.h"
#include "api/output.h"
#include "network/abstract_hardware_network.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

using ConstDevice = const AbstractDevice;

// 0 means that the instrument did not tell.
uint32_t known_or_not_supported(uint32_t value) {
  // The value goes through unchanged, so the check can wrap a getter directly in a return
  // statement.
  if (value == 0)
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
  return value;
}

// The network part of the device's driver, with a share of the driver held
// for the call; NOT_SUPPORTED for any other instrument.
template <typename Result, typename Body>
Result with_network_hardware(uint32_t handle, Result fallback, Body&& body) noexcept {
  return with_object<ConstDevice>(handle, fallback, [&](ConstDevice& device) -> Result {
    // The local share must outlive the body, since network points into the same object. A device
    // without a driver gives a null pointer, which the cast passes on as null and so ends in
    // NOT_SUPPORTED too.
    const std::shared_ptr<AbstractHardware> hardware = device.getHardware();
    const auto* network = dynamic_cast<const AbstractHardwareNetwork*>(hardware.get());
    if (network == nullptr) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return fallback;
    }
    return body(*network);
  });
}

}  // namespace

// The type follows from the object's class, not from a stored field; a device that is neither an
// oscilloscope nor a generator gives 0 with UNSUCCESSFUL.
uint32_t zorvan_hw_device_get_type(uint32_t handle) {
  return with_object<ConstDevice>(handle, uint32_t{0}, [](ConstDevice& device) -> uint32_t {
    if (dynamic_cast<const Oscilloscope*>(&device) != nullptr)
      return ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE;
    if (dynamic_cast<const Generator*>(&device) != nullptr)
      return ZORVAN_HW_DEVICETYPE_GENERATOR;
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return 0;
  });
}

uint32_t zorvan_hw_device_get_product_id(uint32_t handle) {
  return with_object<ConstDevice>(handle, uint32_t{0}, [](ConstDevice& device) {
    return known_or_not_supported(device.getProductId());
  });
}

uint32_t zorvan_hw_device_get_serial_number(uint32_t handle) {
  return with_object<ConstDevice>(handle, uint32_t{0}, [](ConstDevice& device) {
    return known_or_not_supported(device.getSerialNumber());
  });
}

uint32_t zorvan_hw_device_get_calibration_date(uint32_t handle) {
  return with_object<ConstDevice>(handle, uint32_t{0}, [](ConstDevice& device) {
    // The stored date is checked first and converted afterwards; for a date of 0 the status is
    // already set when the conversion runs.
    return calibration_date_to_api(known_or_not_supported(device.getCalibrationDate()));
  });
}

uint32_t zorvan_hw_device_get_name(uint32_t handle, char* buffer, uint32_t length) {
  return with_object<ConstDevice>(handle, uint32_t{0}, [&](ConstDevice& device) {
    // The suffix is joined to the name on output, as for the contained instruments.
    return copy_two_strings_out(device.getName(), device.getNameSuffix(), buffer, length, true);
  });
}

uint32_t zorvan_hw_device_get_name_short(uint32_t handle, char* buffer, uint32_t length) {
  return with_object<ConstDevice>(handle, uint32_t{0}, [&](ConstDevice& device) {
    return copy_two_strings_out(device.getShortName(), device.getNameSuffix(), buffer, length,
                                true);
  });
}

// Uses the short name again but leaves out the suffix, which is all that sets it apart from the
// function above.
uint32_t zorvan_hw_device_get_name_shortest(uint32_t handle, char* buffer, uint32_t length) {
  return with_object<ConstDevice>(handle, uint32_t{0}, [&](ConstDevice& device) {
    return copy_string_out(device.getShortName(), buffer, length, true);
  });
}

uint32_t zorvan_hw_device_get_ip_address(uint32_t handle, char* buffer, uint32_t length) {
  return with_network_hardware(handle, uint32_t{0},
                               [&](const AbstractHardwareNetwork& network) {
                                 // The address is copied to the caller's buffer while the driver
                                 // is still held, so nothing of the driver is handed out.
                                 return copy_string_out(network.getIPAddress(), buffer, length,
                                                        true);
                               });
}

uint16_t zorvan_hw_device_get_ip_port(uint32_t handle) {
  return with_network_hardware(handle, uint16_t{0}, [](const AbstractHardwareNetwork& network) {
    const uint16_t port = network.getIPPort();
    // Same rule as known_or_not_supported, written out for a 16-bit value.
    if (port == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return port;
  });
}
