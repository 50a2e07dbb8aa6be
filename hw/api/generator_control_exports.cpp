// Generator exports that control the instrument as a whole and upload its
// arbitrary waveform.

#include "api/call.h"
#include "api/generator_rules.h"
#include "api/output.h"
#include "devices/generator_numbering.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

using Gen = Generator;
using ConstGen = const Generator;

// Accepts a null pointer with count 0 and a real pointer with a nonzero count. Null with 8, or a
// real pointer with 0, is a mismatch. The first pair is let through to the generator as an upload
// without data.
bool pointerAndCountAgree(const void* data, uint64_t count) {
  return (data == nullptr) == (count == 0);
}

bool isArbitrary(uint32_t signalType) { return signalType == SignalType::Arbitrary; }

// Both uploads and their _ex forms once the arguments passed their checks.
template <typename Upload>
void upload(Gen& generator, const void* data, uint64_t count, uint32_t signalType,
            Upload&& store) {
  // Comes after the callers' argument checks, so a bad pointer and count pair is INVALID_VALUE
  // even when the signal type takes no data.
  if (!isArbitrary(signalType)) {
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return;
  }
  bool stored = false;
  // The upload is handed in as a callable so that it runs inside this try. Samples that are not
  // finite are an argument error and become INVALID_VALUE; other exceptions leave this function.
  try {
    stored = store();
  } catch (const NonFiniteSamples&) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return;
  }
  // A false result means the generator did not take the data. Otherwise the length it now holds is
  // compared with the count passed in: 1000 samples kept as 800 give VALUE_MODIFIED. Null data
  // skips the comparison, since its count of 0 asks for no length.
  if (!stored)
    report_not_taken(generator);
  else if (data != nullptr && generator.getSettings().dataLength != count)
    set_status(ZORVAN_HW_STATUS_VALUE_MODIFIED);  // clamped and resampled
}

// Shared by both verify exports, which have already ruled out a length of 0 and other signal
// types. The type is a parameter so that the limits match the one being asked about, current or
// not.
uint64_t verifyLength(ConstGen& generator, uint64_t length, uint32_t signalType) {
  const uint64_t verified = generator.verifyDataLengthFor(length, signalType);
  report_integer(verified, length, generator.getDataLengthMinFor(signalType),
                 generator.getDataLengthMaxFor(signalType));
  return verified;
}

}  // namespace

bool zorvan_hw_generator_is_controllable(uint32_t handle) {
  return with_object<ConstGen>(handle, false, [](ConstGen& g) { return g.isControllable(); });
}

bool zorvan_hw_generator_is_running(uint32_t handle) {
  return with_object<ConstGen>(handle, false, [](ConstGen& g) { return g.isRunning(); });
}

bool zorvan_hw_generator_get_output_enable(uint32_t handle) {
  return with_object<ConstGen>(handle, false, [](ConstGen& g) { return g.getOutputEnable(); });
}

bool zorvan_hw_generator_set_output_enable(uint32_t handle, bool value) {
  return with_object<Gen>(handle, false, [value](Gen& g) {
    // Passes the getter along with the setter, so that the value in force can be read back after
    // the change.
    return apply_generator_bool(
        g, value, [&] { return g.getOutputEnable(); }, [&](bool on) { g.setOutputEnable(on); });
  });
}

bool zorvan_hw_generator_has_output_invert(uint32_t handle) {
  return with_object<ConstGen>(handle, false,
                               [](ConstGen& g) { return g.getCapabilities().hasOutputInvert; });
}

bool zorvan_hw_generator_get_output_invert(uint32_t handle) {
  return with_object<ConstGen>(handle, false, [](ConstGen& g) {
    // Tells a false that means "not inverted" from one that means the output cannot be inverted.
    if (!g.getCapabilities().hasOutputInvert) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return false;
    }
    return g.getOutputInvert();
  });
}

bool zorvan_hw_generator_set_output_invert(uint32_t handle, bool value) {
  return with_object<Gen>(handle, false, [value](Gen& g) {
    // Tested before the value is applied, so setOutputInvert is not reached on an instrument
    // without the capability.
    if (!g.getCapabilities().hasOutputInvert) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return false;
    }
    return apply_generator_bool(
        g, value, [&] { return g.getOutputInvert(); }, [&](bool on) { g.setOutputInvert(on); });
  });
}

bool zorvan_hw_generator_start(uint32_t handle) {
  return with_object<Gen>(handle, false, [](Gen& g) {
    // The start is tried first, and a reason is looked up only when it fails. Lack of control
    // outranks a missing trigger input, so a generator with both problems reports
    // NOT_CONTROLLABLE. UNSUCCESSFUL covers what neither test explains.
    if (g.start())
      return true;
    if (!g.isControllable())
      set_status(ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
    else if (g.needsTriggerInput() && !g.isTriggerInputEnabled())
      set_status(ZORVAN_HW_STATUS_NO_TRIGGER_ENABLED);
    else
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return false;
  });
}

bool zorvan_hw_generator_stop(uint32_t handle) {
  return with_object<Gen>(handle, false, [](Gen& g) {
    // Unlike start, no trigger condition can hold back a stop, so the reason is left to
    // report_not_taken, which the uploads use too.
    if (g.stop())
      return true;
    report_not_taken(g);
    return false;
  });
}

uint32_t zorvan_hw_generator_get_status(uint32_t handle) {
  return with_object<ConstGen>(handle, uint32_t{0}, [](ConstGen& g) {
    // Read once, so that the tests and the returned word agree even if the state changes in
    // between. The word is returned in each case; the status merely adds why it is 0, or why it is
    // 4 on an instrument that is not controllable.
    const uint32_t word = g.getStatus();
    if (word == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    else if (word == 4 && !g.isControllable())
      set_status(ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
    return word;
  });
}

bool zorvan_hw_generator_has_data(uint32_t handle) {
  return with_object<ConstGen>(handle, false,
                               [](ConstGen& g) { return isArbitrary(g.getSignalType()); });
}

bool zorvan_hw_generator_has_data_ex(uint32_t handle, uint32_t signal_type) {
  return with_object<ConstGen>(handle, false, [signal_type](ConstGen& g) {
    // Answers for the type passed in, without switching to it. A valid type that carries no data
    // is a plain false with no status set here.
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    return isArbitrary(*type);
  });
}

uint32_t zorvan_hw_generator_get_data_raw_type(uint32_t handle) {
  return with_object<ConstGen>(handle, uint32_t{0}, [](ConstGen& g) {
    // The internal type is translated to the API's numbering. A translation of 0 stands for no raw
    // type and is reported as NOT_SUPPORTED.
    const uint32_t type =
        data_raw_type_to_api(static_cast<DataRawType>(g.getCapabilities().dataRawType));
    if (type == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return type;
  });
}

void zorvan_hw_generator_get_data_raw_value_range(uint32_t handle, uint64_t* min, uint64_t* zero,
                                                  uint64_t* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    // The three values describe the instrument and do not depend on the signal type, so there is
    // no support check. Each pointer may be null independently of the others.
    const GeneratorCapabilities& capabilities = g.getCapabilities();
    if (min != nullptr)
      *min = capabilities.dataRawValueMin;
    if (zero != nullptr)
      *zero = capabilities.dataRawValueZero;
    if (max != nullptr)
      *max = capabilities.dataRawValueMax;
  });
}

uint64_t zorvan_hw_generator_get_data_raw_value_max(uint32_t handle) {
  return with_object<ConstGen>(handle, uint64_t{0},
                               [](ConstGen& g) { return g.getCapabilities().dataRawValueMax; });
}

uint64_t zorvan_hw_generator_get_data_raw_value_zero(uint32_t handle) {
  return with_object<ConstGen>(handle, uint64_t{0},
                               [](ConstGen& g) { return g.getCapabilities().dataRawValueZero; });
}

uint64_t zorvan_hw_generator_get_data_raw_value_min(uint32_t handle) {
  return with_object<ConstGen>(handle, uint64_t{0},
                               [](ConstGen& g) { return g.getCapabilities().dataRawValueMin; });
}

void zorvan_hw_generator_set_data(uint32_t handle, const float* data, uint64_t count) {
  with_object<Gen>(handle, [&](Gen& g) {
    // Tested before the signal type is looked at; null with 0 gets through.
    if (!pointerAndCountAgree(data, count))
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    // The type is read once, so the check in upload and the store itself work with the same one.
    const uint32_t type = g.getSignalType();
    // The lambda captures locals by reference, which holds because upload calls it before
    // returning. Storing it for later would leave the references dangling.
    upload(g, data, count, type, [&] { return g.setData(data, count, type); });
  });
}

void zorvan_hw_generator_set_data_ex(uint32_t handle, const float* data, uint64_t count,
                                     uint32_t signal_type) {
  with_object<Gen>(handle, [&](Gen& g) {
    // The caller names the type, so data can be offered for a type other than the current one.
    // upload still refuses any type but arbitrary.
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type || !pointerAndCountAgree(data, count))
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    upload(g, data, count, *type, [&] { return g.setData(data, count, *type); });
  });
}

void zorvan_hw_generator_set_data_raw(uint32_t handle, const void* data, uint64_t count) {
  with_object<Gen>(handle, [&](Gen& g) {
    if (!pointerAndCountAgree(data, count))
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    const uint32_t type = g.getSignalType();
    // Follows the same path as the float upload and differs only in the store call. The count is
    // compared with dataLength afterwards, so it must be in that unit and not in bytes.
    upload(g, data, count, type, [&] { return g.setDataRaw(data, count, type); });
  });
}

void zorvan_hw_generator_set_data_raw_ex(uint32_t handle, const void* data, uint64_t count,
                                         uint32_t signal_type) {
  with_object<Gen>(handle, [&](Gen& g) {
    // An unknown type and a pointer that disagrees with its count are both INVALID_VALUE; no data
    // reaches the generator in either case.
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type || !pointerAndCountAgree(data, count))
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    upload(g, data, count, *type, [&] { return g.setDataRaw(data, count, *type); });
  });
}

void zorvan_hw_generator_get_data_length_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                    uint64_t* min, uint64_t* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type)
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    // A valid type without data is NOT_SUPPORTED, and neither output is written.
    if (!isArbitrary(*type))
      return set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    if (min != nullptr)
      *min = g.getDataLengthMinFor(*type);
    if (max != nullptr)
      *max = g.getDataLengthMaxFor(*type);
  });
}

namespace {

// The three data-length queries of the current signal type.
template <typename Get>
uint64_t dataLengthQuery(uint32_t handle, Get&& get) {
  return with_object<ConstGen>(handle, uint64_t{0}, [&](ConstGen& g) -> uint64_t {
    // Lengths exist for arbitrary signals alone. The 0 returned for other types comes with a
    // status, so it is not mistaken for a length.
    if (!isArbitrary(g.getSignalType())) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    return get(g);
  });
}

}  // namespace

uint64_t zorvan_hw_generator_get_data_length_min(uint32_t handle) {
  return dataLengthQuery(handle, [](ConstGen& g) { return g.getDataLengthMin(); });
}

uint64_t zorvan_hw_generator_get_data_length_max(uint32_t handle) {
  return dataLengthQuery(handle, [](ConstGen& g) { return g.getDataLengthMax(); });
}

uint64_t zorvan_hw_generator_get_data_length(uint32_t handle) {
  return dataLengthQuery(handle, [](ConstGen& g) { return g.getDataLength(); });
}

uint64_t zorvan_hw_generator_verify_data_length(uint32_t handle, uint64_t data_length) {
  return with_object<ConstGen>(handle, uint64_t{0}, [data_length](ConstGen& g) -> uint64_t {
    // Zero is refused first, so it is INVALID_VALUE for each signal type, including those without
    // data.
    if (data_length == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    if (!isArbitrary(g.getSignalType())) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    return verifyLength(g, data_length, g.getSignalType());
  });
}

uint64_t zorvan_hw_generator_verify_data_length_ex(uint32_t handle, uint64_t data_length,
                                                   uint32_t signal_type) {
  return with_object<ConstGen>(handle, uint64_t{0}, [&](ConstGen& g) -> uint64_t {
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    // Both argument errors come before the arbitrary check, in the same order as in the form for
    // the current type.
    if (!type || data_length == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    if (!isArbitrary(*type)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    // The generator is const, so the length is only tried out. If 5 is requested and the verified
    // length is 8, then 8 is returned and report_integer sees both numbers.
    return verifyLength(g, data_length, *type);
  });
}
