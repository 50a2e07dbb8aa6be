/*
 * Exposes LinkTest control, sample reads and the value ranges of the channels as flat functions
 * that take a handle. The sample reads funnel into read_data: the per-channel forms pack their
 * pointers into an array with read_channels, read_float or read_raw picks the object's method, and
 * read_data checks the array and turns the sample count into a status. LinkTest calls pass
 * has_linktest first, apart from the two that merely ask whether it exists. Failures show up as a
 * fallback result together with a status, so a caller needs both to tell a real zero or false from
 * an error.
 */
#include "api/oscilloscope_rules.h"

#include <zorvan/hw.h>

#include <exception>

using namespace Zorvan;

namespace {

// Meant as a guard: a missing LinkTest leaves NOT_SUPPORTED behind. The plain has_linktest exports
// call hasLinkTest directly, since a "no" is a proper answer there and not an error.
bool has_linktest(const Oscilloscope& s) { return supported(s.hasLinkTest()); }

// Any failure of a LinkTest start is UNSUCCESSFUL, without its text.
template <typename Start>
bool start_linktest(Start start) {
  // Catching here keeps the exception from reaching with_scope, so the status stays the one set
  // below.
  try {
    start();
    return true;
  } catch (const std::exception&) {
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    return false;
  }
}

// The reads take one measurement each. The array is checked before the
// object is asked, since the object books the measurement first and a
// read with nothing to write to would lose it.
template <typename Buffer>
uint64_t read_data(uint32_t handle, Buffer* const* buffers, uint16_t channelCount, uint64_t start,
                   uint64_t length,
                   uint64_t (Oscilloscope::*read)(Buffer* const*, uint16_t, uint64_t, uint64_t)) {
  // The typed zero keeps the fallback as wide as the 64-bit sample count. The lambda copies the
  // pointers and numbers, not the buffers behind them.
  return with_scope(handle, uint64_t{0}, [=](Oscilloscope& s) -> uint64_t {
    // Only the array itself is tested. A null entry inside it goes on to the object as it is.
    if (buffers == nullptr) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    // read points to a member function, which lets the float and raw reads share this checking and
    // reporting.
    const uint64_t read_count = (s.*read)(buffers, channelCount, start, length);
    // Zero is tested first, as it would otherwise count as clipped. With length 1000, a result of
    // 0 gives UNSUCCESSFUL, 600 gives VALUE_CLIPPED and is still returned as 600 samples, and 1000
    // sets no status here. A length of 0 that reads 0 samples also ends as UNSUCCESSFUL.
    if (read_count == 0)
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    else if (read_count < length)
      set_status(ZORVAN_HW_STATUS_VALUE_CLIPPED);
    return read_count;
  });
}

uint64_t read_float(uint32_t handle, float* const* buffers, uint16_t channelCount, uint64_t start,
                    uint64_t length) {
  // Naming float fixes the member pointer's type, so getData has to match it: buffers, channel
  // count, start, length.
  return read_data<float>(handle, buffers, channelCount, start, length, &Oscilloscope::getData);
}

uint64_t read_raw(uint32_t handle, void* const* buffers, uint16_t channelCount, uint64_t start,
                  uint64_t length) {
  // With void as Buffer the entries are void*, so nothing on this path knows the sample size;
  // length is passed on as a number and not converted to bytes.
  return read_data<void>(handle, buffers, channelCount, start, length, &Oscilloscope::getDataRaw);
}

// The forms with one pointer per channel, channel 0 first.
template <typename Buffer, typename... Buffers>
uint64_t read_channels(uint64_t (*read)(uint32_t, Buffer* const*, uint16_t, uint64_t, uint64_t),
                       uint32_t handle, uint64_t start, uint64_t length, Buffers... buffers) {
  // The array lives on this stack frame and is valid only until read returns. Its size and the
  // channel count both come from the pack, so they cannot disagree: three pointers give an array
  // of three and a count of 3. The pack stands last in the parameter list because it could not be
  // deduced elsewhere.
  Buffer* const array[] = {buffers...};
  return read(handle, array, sizeof...(Buffers), start, length);
}

}  // namespace

// --- LinkTest ------------------------------------------------------------------

bool zorvan_hw_oscilloscope_has_linktest(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) { return s.hasLinkTest(); });
}

bool zorvan_hw_oscilloscope_channel_has_linktest(uint32_t handle, uint16_t ch) {
  // This asks a single channel, while the function above asks the oscilloscope as a whole.
  return with_channel(handle, ch, false, [](ScopeChannel c) { return c.channel.hasLinkTest(); });
}

bool zorvan_hw_oscilloscope_is_linktest_completed(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) {
    // The && keeps isLinkTestCompleted from being asked on a device without a LinkTest. A false
    // with NOT_SUPPORTED means there is none; otherwise the test is not completed.
    return has_linktest(s) && s.isLinkTestCompleted();
  });
}

bool zorvan_hw_oscilloscope_start_linktest(uint32_t handle) {
  return with_scope(handle, false, [](Oscilloscope& s) {
    // The result is true once startLinkTest returns without throwing. It says nothing about the
    // outcome, which is_linktest_completed and get_linktest_data report.
    return has_linktest(s) && start_linktest([&] { s.startLinkTest(); });
  });
}

bool zorvan_hw_oscilloscope_start_linktest_ex(uint32_t handle, const bool* channel_enabled,
                                              uint16_t channel_count) {
  return with_scope(handle, false, [=](Oscilloscope& s) {
    // Support is judged before the arguments, so a device without a LinkTest answers NOT_SUPPORTED
    // even when the array is null.
    if (!has_linktest(s))
      return false;
    if (channel_enabled == nullptr || channel_count == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    // channel_flags brings in the scope's own channel count beside the caller's length, as the two
    // may differ. The vector is built outside start_linktest, so only a failure of the start
    // itself is turned into UNSUCCESSFUL.
    const std::vector<bool> flags = channel_flags(s, channel_enabled, channel_count);
    return start_linktest([&] { s.startLinkTestEx(flags); });
  });
}

uint16_t zorvan_hw_oscilloscope_get_linktest_data(uint32_t handle, int8_t* buffer,
                                                  uint16_t channel_count) {
  return with_scope(handle, uint16_t{0}, [=](Oscilloscope& s) -> uint16_t {
    if (!has_linktest(s))
      return 0;
    // Ruling out a count of 0 here means that n == 0 further down can only come from absent
    // results.
    if (buffer == nullptr || channel_count == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    // The object may answer with a null pointer, which is treated like an empty list.
    const std::vector<uint8_t>* results = s.getLinkTestData();
    // The smaller of both sizes protects the vector and the caller's buffer alike. With 4 results
    // and a channel_count of 8, n is 4 and buffer[4] to buffer[7] stay untouched; with a
    // channel_count of 2 only the first two are copied. size_t is spelled out because std::min
    // cannot deduce one type from size_t and uint16_t.
    const size_t n = results ? std::min<size_t>(results->size(), channel_count) : 0;
    if (n == 0) {
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
      return 0;
    }
    // The object's result codes are translated one by one, so they must not be copied to the
    // buffer as raw bytes.
    for (size_t i = 0; i < n; ++i)
      buffer[i] = static_cast<int8_t>(linktest_result_to_api((*results)[i]));
    // The cast loses nothing, because n is at most channel_count, itself a uint16_t.
    return static_cast<uint16_t>(n);
  });
}

// --- Data ------------------------------------------------------------------------

uint64_t zorvan_hw_oscilloscope_get_data(uint32_t handle, float** buffers, uint16_t channel_count,
                                         uint64_t start, uint64_t length) {
  // The caller's array is passed straight through, so here, unlike in the per-channel forms, it
  // can be null and channel_count is the caller's word.
  return read_float(handle, buffers, channel_count, start, length);
}

uint64_t zorvan_hw_oscilloscope_get_data_1ch(uint32_t handle, float* buffer_ch1, uint64_t start,
                                             uint64_t length) {
  // The array built by read_channels is never null, so read_data's null check always passes here,
  // even if buffer_ch1 is null.
  return read_channels(read_float, handle, start, length, buffer_ch1);
}

uint64_t zorvan_hw_oscilloscope_get_data_2ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             uint64_t start, uint64_t length) {
  // The order of the pointers decides the channel: buffer_ch1 becomes entry 0 and buffer_ch2 entry
  // 1, with a channel count of 2.
  return read_channels(read_float, handle, start, length, buffer_ch1, buffer_ch2);
}

uint64_t zorvan_hw_oscilloscope_get_data_3ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, uint64_t start, uint64_t length) {
  return read_channels(read_float, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3);
}

uint64_t zorvan_hw_oscilloscope_get_data_4ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4, uint64_t start,
                                             uint64_t length) {
  return read_channels(read_float, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4);
}

uint64_t zorvan_hw_oscilloscope_get_data_5ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4,
                                             float* buffer_ch5, uint64_t start, uint64_t length) {
  return read_channels(read_float, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4, buffer_ch5);
}

uint64_t zorvan_hw_oscilloscope_get_data_6ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4,
                                             float* buffer_ch5, float* buffer_ch6, uint64_t start,
                                             uint64_t length) {
  return read_channels(read_float, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4, buffer_ch5, buffer_ch6);
}

uint64_t zorvan_hw_oscilloscope_get_data_7ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4,
                                             float* buffer_ch5, float* buffer_ch6,
                                             float* buffer_ch7, uint64_t start, uint64_t length) {
  return read_channels(read_float, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4, buffer_ch5, buffer_ch6, buffer_ch7);
}

uint64_t zorvan_hw_oscilloscope_get_data_8ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4,
                                             float* buffer_ch5, float* buffer_ch6,
                                             float* buffer_ch7, float* buffer_ch8, uint64_t start,
                                             uint64_t length) {
  // A pointer left out of this list would still compile, but lower the channel count and move the
  // later channels down by one.
  return read_channels(read_float, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4, buffer_ch5, buffer_ch6, buffer_ch7, buffer_ch8);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw(uint32_t handle, void** buffers,
                                             uint16_t channel_count, uint64_t start,
                                             uint64_t length) {
  // The void* form follows the same path and status rules as the float one; only the object's
  // method differs.
  return read_raw(handle, buffers, channel_count, start, length);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw_1ch(uint32_t handle, void* buffer_ch1, uint64_t start,
                                                 uint64_t length) {
  // Passing read_raw is what makes read_channels build an array of void* here.
  return read_channels(read_raw, handle, start, length, buffer_ch1);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw_2ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, uint64_t start,
                                                 uint64_t length) {
  return read_channels(read_raw, handle, start, length, buffer_ch1, buffer_ch2);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw_3ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 uint64_t start, uint64_t length) {
  return read_channels(read_raw, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw_4ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, uint64_t start,
                                                 uint64_t length) {
  return read_channels(read_raw, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw_5ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, void* buffer_ch5,
                                                 uint64_t start, uint64_t length) {
  return read_channels(read_raw, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4, buffer_ch5);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw_6ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, void* buffer_ch5,
                                                 void* buffer_ch6, uint64_t start,
                                                 uint64_t length) {
  return read_channels(read_raw, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4, buffer_ch5, buffer_ch6);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw_7ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, void* buffer_ch5,
                                                 void* buffer_ch6, void* buffer_ch7,
                                                 uint64_t start, uint64_t length) {
  return read_channels(read_raw, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4, buffer_ch5, buffer_ch6, buffer_ch7);
}

uint64_t zorvan_hw_oscilloscope_get_data_raw_8ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, void* buffer_ch5,
                                                 void* buffer_ch6, void* buffer_ch7,
                                                 void* buffer_ch8, uint64_t start,
                                                 uint64_t length) {
  // As in the float form, the position in this list is the channel, from buffer_ch1 at entry 0 to
  // buffer_ch8 at entry 7.
  return read_channels(read_raw, handle, start, length, buffer_ch1, buffer_ch2, buffer_ch3,
                       buffer_ch4, buffer_ch5, buffer_ch6, buffer_ch7, buffer_ch8);
}

uint64_t zorvan_hw_oscilloscope_get_valid_pre_sample_count(uint32_t handle) {
  // This takes the const path, as it asks for a count and reads no samples, so it does not use up
  // a measurement as the data reads do.
  return with_const_scope(handle, uint64_t{0},
                          [](const Oscilloscope& s) { return s.getValidPreSampleCount(); });
}

// --- Range of the last measurement -------------------------------------------------

bool zorvan_hw_oscilloscope_channel_is_range_max_reachable(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false,
                      [](ScopeChannel c) { return c.channel.isRangeMaxReachable(); });
}

void zorvan_hw_oscilloscope_channel_get_data_value_range(uint32_t handle, uint16_t ch, double* min,
                                                         double* max) {
  // With no result to return, this form of with_channel takes no fallback. When the channel cannot
  // be reached, min and max are not written.
  with_channel(handle, ch, [=](ScopeChannel c) {
    // Each pointer is optional and tested on its own, so a caller may pass null for the limit it
    // does not need.
    if (min != nullptr)
      *min = c.channel.getDataValueMin();
    if (max != nullptr)
      *max = c.channel.getDataValueMax();
  });
}

double zorvan_hw_oscilloscope_channel_get_data_value_max(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0.0, [](ScopeChannel c) { return c.channel.getDataValueMax(); });
}

double zorvan_hw_oscilloscope_channel_get_data_value_min(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0.0, [](ScopeChannel c) { return c.channel.getDataValueMin(); });
}

uint32_t zorvan_hw_oscilloscope_channel_get_data_raw_type(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) {
    // The number is cast to the enum and then translated, which keeps the object's own numbering
    // out of the API.
    return data_raw_type_to_api(static_cast<DataRawType>(c.channel.getDataRawType()));
  });
}

void zorvan_hw_oscilloscope_channel_get_data_raw_value_range(uint32_t handle, uint16_t ch,
                                                             int64_t* min, int64_t* zero,
                                                             int64_t* max) {
  with_channel(handle, ch, [=](ScopeChannel c) {
    // The three outputs are independent: a null min does not keep zero or max from being written.
    if (min != nullptr)
      *min = c.channel.getDataRawValueMin();
    if (zero != nullptr)
      *zero = c.channel.getDataRawValueZero();
    if (max != nullptr)
      *max = c.channel.getDataRawValueMax();
  });
}

int64_t zorvan_hw_oscilloscope_channel_get_data_raw_value_max(uint32_t handle, uint16_t ch) {
  // The fallback is written as int64_t{0} to match the 64-bit raw value. As 0 can be a genuine raw
  // value, the status is what tells them apart.
  return with_channel(handle, ch, int64_t{0},
                      [](ScopeChannel c) { return c.channel.getDataRawValueMax(); });
}

int64_t zorvan_hw_oscilloscope_channel_get_data_raw_value_zero(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, int64_t{0},
                      [](ScopeChannel c) { return c.channel.getDataRawValueZero(); });
}

int64_t zorvan_hw_oscilloscope_channel_get_data_raw_value_min(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, int64_t{0},
                      [](ScopeChannel c) { return c.channel.getDataRawValueMin(); });
}
