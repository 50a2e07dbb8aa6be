/*
 * Carries a coded request with an input and an output buffer to whatever the handle names. The
 * buffers are checked first; then handle 0 goes to the library's own requests, and another handle
 * to its device or, failing that, its server. The receiver answers with a result code, which
 * result_of turns into a status and a bool.
 */
#include "api/call.h"
#include "api/device_resolution.h"
#include "api/open_device.h"
#include "core/alternative_firmware.h"
#include "devices/io_arguments.h"
#include "list/device_list.h"
#include "network/abstract_zvip_server.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

// Requests to the library itself (handle 0).
constexpr uint32_t kOpenForcedBySerialNumber = 80;
constexpr uint32_t kAlternativeFirmware = 0x10001;

// Every buffer comes with its length, and an output with room for one byte.
bool buffers_valid(const void* input, uint32_t inputLength, const void* output,
                   const uint32_t* outputLength) {
  // Pointer and length must agree: null with 0, or a buffer with more than 0. Null with a length
  // of 4 is refused, and so is a buffer with a length of 0.
  if ((input == nullptr) != (inputLength == 0))
    return false;
  // Having no output at all is allowed, but half of one is not: a buffer without a length, or a
  // length without a buffer, fails below.
  if (output == nullptr && outputLength == nullptr)
    return true;
  return output != nullptr && outputLength != nullptr && *outputLength != 0;
}

// A second, forced view on the listed oscilloscope with that serial number.
uint32_t open_forced(LibraryContext& context, const uint8_t* in, uint32_t inLength, uint8_t* out,
                     uint32_t* outLength) {
  // The size is tested before the read, which needs four bytes. Serial number 0 counts as wrong
  // input and is not looked up.
  if (!Io::inputOf(in, inLength, sizeof(uint32_t)) || Io::read<uint32_t>(in) == 0)
    return IoResult::WrongInput;
  // Tested before the open, so that no device is opened whose handle could not be handed back.
  if (!Io::outputOfAtLeast(out, outLength, sizeof(uint32_t)))
    return IoResult::WrongOutput;
  const auto item = context.getDeviceList().getBySerialNumber(Io::read<uint32_t>(in));
  if (!item || !item->hasType(DeviceType::Oscilloscope))
    return IoResult::Failed;
  const uint32_t handle = open_device_list_item(item, DeviceType::Oscilloscope, true);
  // Written even when the open failed, so the caller then finds 0 in the output along with the
  // failed call.
  Io::write(out, outLength, handle);
  return handle != 0 ? IoResult::Done : IoResult::Failed;
}

uint32_t library_io(LibraryContext& context, uint32_t code, const uint8_t* in, uint32_t inLength,
                    uint8_t* out, uint32_t* outLength) {
  switch (code) {
  case kAlternativeFirmware:
    if (!Io::inputOf(in, inLength, 1))
      return IoResult::WrongInput;
    if (!Io::noOutput(out, outLength))
      return IoResult::WrongOutput;
    // Any non-zero first byte switches the setting on.
    setAlternativeFirmwareEnabled(in[0] != 0);
    return IoResult::Done;
  case kOpenForcedBySerialNumber:
    return open_forced(context, in, inLength, out, outLength);
  default:
    return IoResult::UnknownCode;
  }
}

// Sets a status on every path, so whatever was set while the request ran, for instance by
// open_device_list_item, is replaced.
bool result_of(uint32_t answer) {
  switch (answer) {
  case IoResult::Done:
    set_status(ZORVAN_HW_STATUS_SUCCESS);
    return true;
  case IoResult::UnknownCode:
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return false;
  case 3:
  case IoResult::WrongInput:
  case IoResult::WrongOutput:
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return false;
  default:
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return false;
  }
}

}  // namespace

bool zorvan_hw_object_io(uint32_t handle, uint32_t code, const void* input, uint32_t input_length,
                         void* output, uint32_t* output_length) {
  return with_context(false, [&](LibraryContext& context) {
    // Checked before any object is asked.
    if (!buffers_valid(input, input_length, output, output_length)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    // Handle 0 must be caught before the lookup, which would refuse it with INVALID_HANDLE.
    if (handle == 0)
      return result_of(library_io(context, code, in, input_length, out, output_length));
    const ResolvedObject resolved = get_object_by_handle(handle);
    if (!resolved.object)
      return false;
    // The device test goes first and leaves INVALID_HANDLE behind when it fails, which does no
    // harm, because result_of or the server test sets the status again. When neither class fits,
    // the INVALID_HANDLE of the server test is what the caller sees.
    if (const auto device = get_device(resolved.object))
      return result_of(device->io(code, in, input_length, out, output_length));
    if (const auto server = get_server(resolved.object))
      return result_of(server->io(code, input, input_length, output, output_length));
    return false;
  });
}
