// The generator functions of the C interface over the fake driver: every
// export's answer without a generator, the argument checks, the set and
// verify statuses, and failures of the driver turned into statuses.

#include "core/handle_list.h"
#include "devices/oscilloscope.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device_list_item.h"
#include "hw/generator_fixture.h"
#include "hw/generator_scale_oracle.h"
#include "library/library_context.h"
#include "list/device_list.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Marks output doubles that no call has written. The defaults in the table are 0.0 and 0.5, so a
// default written by mistake into an output would also be noticed.
constexpr double kSentinel = 12345.0;

// Receives what an export writes through its pointers. The arrays fit the largest use in the
// table: four doubles for the amplitude ranges and three integers for the raw value range.
struct Outputs {
  double d[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  // 7 is the integer counterpart of the sentinel: a refused export that cleared its outputs to 0
  // would change it.
  uint64_t u[3] = {7, 7, 7};
  // Compares exactly, which is sound because the values are only stored and never computed with. A
  // NaN written into d also counts as touched, since NaN differs from every number.
  bool untouched() const {
    for (const double value : d)
      if (value != kSentinel)
        return false;
    for (const uint64_t value : u)
      if (value != 7)
        return false;
    return true;
  }
};

// At namespace scope, so that the captureless lambdas of the table can name these arrays without
// capturing them.
const float kSamples[4] = {0.5f, -0.5f, 0.25f, 0};
const uint16_t kRaw[4] = {1, 2, 3, 4};

// One call of the table, kept as text for the failure message and as a function that runs it
// against a handle chosen later.
struct ExportRow {
  const char* call;
  // Every result is converted to double so that bool, integer and floating exports share one
  // signature. The conversion is exact for the small defaults compared here.
  std::function<double(uint32_t, Outputs&)> run;
  double fallback;
  // False for exports returning void. Their run gives a placeholder 0.0, so the test skips the
  // comparison with fallback and looks at the status and outputs alone.
  bool returns;
};

// The call is written in terms of h and out, the lambda's own parameters, and runs only when the
// row is run. Its commas sit inside the parentheses of the call, so the preprocessor still sees
// one argument. The cast of out to void keeps rows without outputs free of unused-parameter
// warnings.
#define ROW(call, fallback) \
  ExportRow { #call, [](uint32_t h, Outputs& out) { (void)out; return static_cast<double>(call); }, fallback, true }
// Same as ROW for a call without a value: the call is a statement of its own, because void can't
// be cast to double.
#define VOID_ROW(call) \
  ExportRow { #call, [](uint32_t h, Outputs& out) { (void)out; call; return 0.0; }, 0.0, false }

// Builds the table of calls with every argument but the handle already filled in. The pointers
// passed are all usable, so a refusal can be put down to the handle or the library state. Getters,
// setters and verifiers of the symmetry fall back to 0.5, the other rows to 0.0. A new export
// needs a row here and a new total in the test that counts them.
std::vector<ExportRow> everyExport() {
  return {
      ROW(zorvan_hw_generator_get_amplitude(h), 0.0),
      ROW(zorvan_hw_generator_get_amplitude_auto_ranging(h), 0.0),
      ROW(zorvan_hw_generator_get_amplitude_max(h), 0.0),
      ROW(zorvan_hw_generator_get_amplitude_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_amplitude_min_max_ex(h, 1, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_get_amplitude_range(h), 0.0),
      ROW(zorvan_hw_generator_get_amplitude_ranges(h, out.d, 4), 0.0),
      ROW(zorvan_hw_generator_get_burst_count(h), 0.0),
      ROW(zorvan_hw_generator_get_burst_count_max(h), 0.0),
      ROW(zorvan_hw_generator_get_burst_count_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_burst_count_min_max_ex(h, 1, &out.u[0], &out.u[1])),
      ROW(zorvan_hw_generator_get_burst_sample_count(h), 0.0),
      ROW(zorvan_hw_generator_get_burst_sample_count_max(h), 0.0),
      ROW(zorvan_hw_generator_get_burst_sample_count_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_burst_sample_count_min_max_ex(h, 1, &out.u[0], &out.u[1])),
      ROW(zorvan_hw_generator_get_burst_segment_count(h), 0.0),
      ROW(zorvan_hw_generator_get_burst_segment_count_max(h), 0.0),
      ROW(zorvan_hw_generator_get_burst_segment_count_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_burst_segment_count_min_max_ex(h, 1, 1, 1, 1, 1.0, &out.u[0], &out.u[1])),
      ROW(zorvan_hw_generator_get_connector_type(h), 0.0),
      ROW(zorvan_hw_generator_get_data_length(h), 0.0),
      ROW(zorvan_hw_generator_get_data_length_max(h), 0.0),
      ROW(zorvan_hw_generator_get_data_length_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_data_length_min_max_ex(h, 1, &out.u[0], &out.u[1])),
      ROW(zorvan_hw_generator_get_data_raw_type(h), 0.0),
      ROW(zorvan_hw_generator_get_data_raw_value_max(h), 0.0),
      ROW(zorvan_hw_generator_get_data_raw_value_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_data_raw_value_range(h, &out.u[0], &out.u[1], &out.u[2])),
      ROW(zorvan_hw_generator_get_data_raw_value_zero(h), 0.0),
      ROW(zorvan_hw_generator_get_frequency(h), 0.0),
      ROW(zorvan_hw_generator_get_frequency_max(h), 0.0),
      ROW(zorvan_hw_generator_get_frequency_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_frequency_min_max(h, 1, &out.d[0], &out.d[1])),
      VOID_ROW(zorvan_hw_generator_get_frequency_min_max_ex(h, 1, 1, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_get_frequency_mode(h), 0.0),
      ROW(zorvan_hw_generator_get_frequency_modes(h), 0.0),
      ROW(zorvan_hw_generator_get_frequency_modes_ex(h, 1), 0.0),
      ROW(zorvan_hw_generator_get_impedance(h), 0.0),
      ROW(zorvan_hw_generator_get_leading_edge_time(h), 0.0),
      ROW(zorvan_hw_generator_get_leading_edge_time_max(h), 0.0),
      ROW(zorvan_hw_generator_get_leading_edge_time_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_leading_edge_time_min_max_ex(h, 1, 1.0, 1.0, 1.0, 1.0, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_get_mode(h), 0.0),
      ROW(zorvan_hw_generator_get_modes(h), 0.0),
      ROW(zorvan_hw_generator_get_modes_ex(h, 1, 1), 0.0),
      ROW(zorvan_hw_generator_get_modes_native(h), 0.0),
      ROW(zorvan_hw_generator_get_offset(h), 0.0),
      ROW(zorvan_hw_generator_get_offset_max(h), 0.0),
      ROW(zorvan_hw_generator_get_offset_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_offset_min_max_ex(h, 1, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_get_output_enable(h), 0.0),
      ROW(zorvan_hw_generator_get_output_invert(h), 0.0),
      ROW(zorvan_hw_generator_get_output_value_max(h), 0.0),
      ROW(zorvan_hw_generator_get_output_value_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_output_value_min_max(h, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_get_phase(h), 0.0),
      ROW(zorvan_hw_generator_get_phase_max(h), 0.0),
      ROW(zorvan_hw_generator_get_phase_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_phase_min_max_ex(h, 1, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_get_resolution(h), 0.0),
      ROW(zorvan_hw_generator_get_signal_type(h), 0.0),
      ROW(zorvan_hw_generator_get_signal_types(h), 0.0),
      ROW(zorvan_hw_generator_get_status(h), 0.0),
      ROW(zorvan_hw_generator_get_symmetry(h), 0.5),
      ROW(zorvan_hw_generator_get_symmetry_max(h), 0.5),
      ROW(zorvan_hw_generator_get_symmetry_min(h), 0.5),
      VOID_ROW(zorvan_hw_generator_get_symmetry_min_max_ex(h, 1, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_get_trailing_edge_time(h), 0.0),
      ROW(zorvan_hw_generator_get_trailing_edge_time_max(h), 0.0),
      ROW(zorvan_hw_generator_get_trailing_edge_time_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_trailing_edge_time_min_max_ex(h, 1, 1.0, 1.0, 1.0, 1.0, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_get_width(h), 0.0),
      ROW(zorvan_hw_generator_get_width_max(h), 0.0),
      ROW(zorvan_hw_generator_get_width_min(h), 0.0),
      VOID_ROW(zorvan_hw_generator_get_width_min_max_ex(h, 1, 1.0, &out.d[0], &out.d[1])),
      ROW(zorvan_hw_generator_has_amplitude(h), 0.0),
      ROW(zorvan_hw_generator_has_amplitude_ex(h, 1), 0.0),
      ROW(zorvan_hw_generator_has_data(h), 0.0),
      ROW(zorvan_hw_generator_has_data_ex(h, 1), 0.0),
      ROW(zorvan_hw_generator_has_edge_time(h), 0.0),
      ROW(zorvan_hw_generator_has_edge_time_ex(h, 1), 0.0),
      ROW(zorvan_hw_generator_has_frequency(h), 0.0),
      ROW(zorvan_hw_generator_has_frequency_ex(h, 1, 1), 0.0),
      ROW(zorvan_hw_generator_has_offset(h), 0.0),
      ROW(zorvan_hw_generator_has_offset_ex(h, 1), 0.0),
      ROW(zorvan_hw_generator_has_output_invert(h), 0.0),
      ROW(zorvan_hw_generator_has_phase(h), 0.0),
      ROW(zorvan_hw_generator_has_phase_ex(h, 1), 0.0),
      ROW(zorvan_hw_generator_has_symmetry(h), 0.0),
      ROW(zorvan_hw_generator_has_symmetry_ex(h, 1), 0.0),
      ROW(zorvan_hw_generator_has_width(h), 0.0),
      ROW(zorvan_hw_generator_has_width_ex(h, 1), 0.0),
      ROW(zorvan_hw_generator_is_burst_active(h), 0.0),
      ROW(zorvan_hw_generator_is_controllable(h), 0.0),
      ROW(zorvan_hw_generator_is_differential(h), 0.0),
      ROW(zorvan_hw_generator_is_running(h), 0.0),
      ROW(zorvan_hw_generator_set_amplitude(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_set_amplitude_auto_ranging(h, true), 0.0),
      ROW(zorvan_hw_generator_set_amplitude_range(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_set_burst_count(h, 1), 0.0),
      ROW(zorvan_hw_generator_set_burst_sample_count(h, 1), 0.0),
      ROW(zorvan_hw_generator_set_burst_segment_count(h, 1), 0.0),
      VOID_ROW(zorvan_hw_generator_set_data(h, kSamples, 1)),
      VOID_ROW(zorvan_hw_generator_set_data_ex(h, kSamples, 1, 1)),
      VOID_ROW(zorvan_hw_generator_set_data_raw(h, kRaw, 1)),
      VOID_ROW(zorvan_hw_generator_set_data_raw_ex(h, kRaw, 1, 1)),
      ROW(zorvan_hw_generator_set_frequency(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_set_frequency_mode(h, 1), 0.0),
      ROW(zorvan_hw_generator_set_leading_edge_time(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_set_mode(h, 1), 0.0),
      ROW(zorvan_hw_generator_set_offset(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_set_output_enable(h, true), 0.0),
      ROW(zorvan_hw_generator_set_output_invert(h, true), 0.0),
      ROW(zorvan_hw_generator_set_phase(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_set_signal_type(h, 1), 0.0),
      ROW(zorvan_hw_generator_set_symmetry(h, 1.0), 0.5),
      ROW(zorvan_hw_generator_set_trailing_edge_time(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_set_width(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_start(h), 0.0),
      ROW(zorvan_hw_generator_stop(h), 0.0),
      ROW(zorvan_hw_generator_verify_amplitude(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_amplitude_ex(h, 1.0, 1, 1, true, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_burst_segment_count(h, 1), 0.0),
      ROW(zorvan_hw_generator_verify_burst_segment_count_ex(h, 1, 1, 1, 1, 1, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_data_length(h, 1), 0.0),
      ROW(zorvan_hw_generator_verify_data_length_ex(h, 1, 1), 0.0),
      ROW(zorvan_hw_generator_verify_frequency(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_frequency_ex(h, 1.0, 1, 1, 1, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_leading_edge_time(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_leading_edge_time_ex(h, 1.0, 1, 1.0, 1.0, 1.0, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_offset(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_offset_ex(h, 1.0, 1, true, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_phase(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_phase_ex(h, 1.0, 1), 0.0),
      ROW(zorvan_hw_generator_verify_symmetry(h, 1.0), 0.5),
      ROW(zorvan_hw_generator_verify_symmetry_ex(h, 1.0, 1), 0.5),
      ROW(zorvan_hw_generator_verify_trailing_edge_time(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_trailing_edge_time_ex(h, 1.0, 1, 1.0, 1.0, 1.0, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_width(h, 1.0), 0.0),
      ROW(zorvan_hw_generator_verify_width_ex(h, 1.0, 1, 1.0), 0.0),  };
}

#undef ROW
#undef VOID_ROW

// Brings the library up for each test and takes it down afterwards, and offers two views of one
// generator: its C handle, and the objects behind it for checking stored settings and driver
// calls.
class GeneratorExports : public testing::Test {
protected:
  // Initialization comes first because open() needs the handle list of the library context.
  GeneratorExports() { zorvan_hw_init(); }
  // The library goes down first, then the wait lets destructions that were put off finish before
  // the next test starts. The member made is destroyed after this body, so its references outlive
  // both calls.
  ~GeneratorExports() override {
    zorvan_hw_fini();
    AbstractDevice::waitForDeferredDestructions();
  }

  // Puts any object straight into the handle list, without going through the device list. The type
  // isn't restricted, which lets a test obtain valid handles that name something other than a
  // generator.
  uint32_t open(const std::shared_ptr<AbstractRefCountObject>& object) {
    return get_library_context()->getHandleList().add(object);
  }

  // A generator handle over a new fake driver.
  uint32_t openGenerator(const GeneratorCapabilities& capabilities = fullGeneratorCapabilities(),
                         bool controllable = true) {
    // Each call replaces made, so generator() and driver() speak of the newest generator only. A
    // test that opens several must use the handle to reach an earlier one.
    made = makeGenerator(capabilities, controllable);
    return open(made.generator);
  }

  // Both accessors dereference made, so they may be used only after openGenerator(). A test that
  // opens its generator through the device list has to reach the driver another way.
  Generator& generator() { return *made.generator; }
  FakeHardwareGenerator& driver() { return *made.driver; }

  // Shares the generator with the handle list, so a test can read the settings directly and
  // compare them with what the C functions report.
  GeneratorUnderTest made;
};

// Runs the whole table twice: first with the library up and handles that name no generator, then
// with a real generator handle after the library has gone down. Both times the default, the status
// and untouched outputs are expected.
TEST_F(GeneratorExports, WithoutAGeneratorEveryExportGivesItsDefault) {
  // An item and an oscilloscope give two kinds of wrong object: one that is no device at all, and
  // one that is a device but not a generator.
  const auto item = makeFakeItem(1);
  const uint32_t anItem = open(item);
  const uint32_t anOscilloscope = open(
      AbstractDevice::create<Oscilloscope>(std::make_shared<FakeHardwareOscilloscope>(), false));
  const uint32_t generatorHandle = openGenerator();
  // A number 100 past the handle just issued, expected to name no object.
  const uint32_t closed = generatorHandle + 100;
  const auto rows = everyExport();
  // Catches a row lost from or added to the table. It is an ASSERT because the loops below would
  // pass just as happily over an incomplete table.
  ASSERT_EQ(rows.size(), 140u);
  for (const ExportRow& row : rows) {
    for (const uint32_t handle : {0u, closed, anItem, anOscilloscope}) {
      // New outputs for each call, so that a stray write is blamed on the row that made it and not
      // on those after it.
      Outputs out;
      const double result = row.run(handle, out);
      EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE) << row.call << " handle " << handle;
      if (row.returns) {
        EXPECT_EQ(result, row.fallback) << row.call;
      }
      EXPECT_TRUE(out.untouched()) << row.call;
    }
  }
  // From here on the handle used was valid until this call. The expected status is
  // LIBRARY_NOT_INITIALIZED and not INVALID_HANDLE, so the library state has to be checked before
  // the handle is looked up.
  zorvan_hw_fini();
  for (const ExportRow& row : rows) {
    Outputs out;
    const double result = row.run(generatorHandle, out);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED) << row.call;
    if (row.returns) {
      EXPECT_EQ(result, row.fallback) << row.call;
    }
    EXPECT_TRUE(out.untouched()) << row.call;
  }
  // Balances the shutdown above, since the fixture's destructor calls zorvan_hw_fini() once more.
  zorvan_hw_init();
}

// A mask argument must be exactly one bit, and one that the generator offers. Anything else is
// refused with INVALID_VALUE, and a setter then returns the value still in force, here 1.
TEST_F(GeneratorExports, MalformedMasksChangeNothing) {
  const uint32_t h = openGenerator(fakeGeneratorCapabilities());
  // The fake offers sine, square, DC and arbitrary; triangle (2) it lacks.
  for (const uint32_t bad : {0u, 3u, 2u, 128u, 0x80000000u}) {
    // 0 has no bit and 3 has two. The others are single bits that are refused as well, up to the
    // top bit of the 32-bit argument.
    EXPECT_EQ(zorvan_hw_generator_set_signal_type(h, bad), 1u) << bad;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE) << bad;
    EXPECT_FALSE(zorvan_hw_generator_has_amplitude_ex(h, bad));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  }
  for (const uint32_t bad : {0u, 3u, 4u}) {
    EXPECT_EQ(zorvan_hw_generator_set_frequency_mode(h, bad), 1u) << bad;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE) << bad;
  }
  // Modes are 64 bits wide, hence the typed constants: shifting a plain int by 63 would be
  // undefined. Bit 12 is the first one above 0xFFF, the native modes of the full capabilities, and
  // bit 63 would vanish if the value were narrowed to 32 bits.
  for (const uint64_t bad : {uint64_t{0}, uint64_t{3}, uint64_t{1} << 12, uint64_t{1} << 63}) {
    EXPECT_EQ(zorvan_hw_generator_set_mode(h, bad), 1u) << bad;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE) << bad;
  }
  // Read from the object and not through the C interface, so that the check doesn't depend on the
  // return values tested above.
  EXPECT_EQ(generator().getSignalType(), SignalType::Sine);
  EXPECT_EQ(generator().getMode(), GeneratorMode::Continuous);
}

// The steps build on each other: a refused setter returns the value left by the step before it, so
// reordering them changes the expected numbers.
TEST_F(GeneratorExports, AmplitudeAndRanges) {
  const uint32_t h = openGenerator();
  // 15 is above the maximum and is clipped to 12. The negative value and NaN that follow are not
  // clipped to a limit but refused, so both return the stored 12.
  EXPECT_EQ(zorvan_hw_generator_set_amplitude(h, 15), 12.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  EXPECT_EQ(zorvan_hw_generator_set_amplitude(h, -1), 12.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_generator_set_amplitude(h, std::nan("")), 12.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_generator_set_amplitude(h, 3), 3.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  // A requested range, the range then in force and the status that tells how the two relate.
  struct RangeCase {
    double request;
    double selected;
    int32_t status;
  };
  // The ranges are 0.2, 2 and 12. A request of 1 selects 2, the smallest range that holds it,
  // although 0.2 is nearer. 20 exceeds the largest range and is clipped to 12. The request of 0 is
  // refused and returns the 0.2 selected by the row before, so the order of the rows matters.
  for (const RangeCase c : {RangeCase{1, 2, ZORVAN_HW_STATUS_VALUE_MODIFIED},
                            RangeCase{20, 12, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                            RangeCase{0.2, 0.2, ZORVAN_HW_STATUS_SUCCESS},
                            RangeCase{0, 0.2, ZORVAN_HW_STATUS_INVALID_VALUE}}) {
    EXPECT_EQ(zorvan_hw_generator_set_amplitude_range(h, c.request), c.selected) << c.request;
    EXPECT_EQ(status(), c.status) << c.request;
  }
  // Auto ranging has to be off at this point, since the verifications below rely on the fixed
  // range of 0.2.
  EXPECT_FALSE(zorvan_hw_generator_get_amplitude_auto_ranging(h));
  double ranges[2] = {};
  // The result is the number of ranges that exist, not the number copied. A null pointer with
  // length 0 therefore asks for the count, and a buffer of two still gets the answer 3.
  EXPECT_EQ(zorvan_hw_generator_get_amplitude_ranges(h, nullptr, 0), 3u);
  EXPECT_EQ(zorvan_hw_generator_get_amplitude_ranges(h, ranges, 2), 3u);
  EXPECT_EQ(ranges[1], 2.0);

  // With auto ranging off the range bounds the verification.
  EXPECT_EQ(zorvan_hw_generator_verify_amplitude(h, 1), 0.2);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  // The argument after the signal type selects a range by index. 0xFFFFFFFF applies no single
  // range, so 5 passes, while index 1 means the range of 2 and cuts 5 down to 2. Neither uses the
  // 0.2 range currently set.
  EXPECT_EQ(zorvan_hw_generator_verify_amplitude_ex(h, 5, 1, 0xFFFFFFFF, false, 0), 5.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_generator_verify_amplitude_ex(h, 5, 1, 1, false, 0), 2.0);
  EXPECT_EQ(zorvan_hw_generator_verify_amplitude_ex(h, 5, 1, 0xFFFFFFFF, false, 13), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);  // offset beyond its limits
  EXPECT_EQ(zorvan_hw_generator_verify_amplitude_ex(h, 5, 8, 0xFFFFFFFF, false, 0), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);  // DC
  // The stored amplitude fits the 0.2 range. None of the other answers given by the verifiers,
  // such as 5 or 2, has been stored.
  EXPECT_EQ(generator().getAmplitude(), 0.2);

  // On a signal type without amplitude the getter fails with NOT_SUPPORTED, but has_amplitude
  // succeeds with the answer false: asking whether a feature exists is no error.
  zorvan_hw_generator_set_signal_type(h, 8);
  EXPECT_EQ(zorvan_hw_generator_get_amplitude(h), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_FALSE(zorvan_hw_generator_has_amplitude(h));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

// A burst count exists only while a burst mode is selected, so the same setter is tried before and
// after the mode changes.
TEST_F(GeneratorExports, Bursts) {
  const uint32_t h = openGenerator();
  EXPECT_EQ(zorvan_hw_generator_set_burst_count(h, 5), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);  // mode 0
  zorvan_hw_generator_set_mode(h, 2);
  // Zero bursts is refused, not raised to the minimum, and the count in force, 1, is returned. Too
  // large a request is clipped: 5000 becomes 1000.
  EXPECT_EQ(zorvan_hw_generator_set_burst_count(h, 0), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_generator_set_burst_count(h, 5000), 1000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  EXPECT_EQ(zorvan_hw_generator_set_burst_count(h, 7), 7u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  uint64_t min = 0, max = 0;
  // The mode is an argument here: mode 2 has count limits, while mode 1 gives NOT_SUPPORTED even
  // though the generator itself is in mode 2.
  zorvan_hw_generator_get_burst_count_min_max_ex(h, 2, &min, &max);
  EXPECT_EQ(min, 1u);
  EXPECT_EQ(max, 1000u);
  zorvan_hw_generator_get_burst_count_min_max_ex(h, 1, &min, &max);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);

  // The status word shows a sample-count burst that is_burst_active does
  // not answer for.
  zorvan_hw_generator_set_signal_type(h, 32);
  // The order is signal type, frequency mode, mode. Mode 0x100 is offered only for a fitting pair
  // such as type 32 with frequency mode 2, and would be refused if it were set first.
  zorvan_hw_generator_set_frequency_mode(h, 2);
  ASSERT_EQ(zorvan_hw_generator_set_mode(h, 0x100), 0x100u);
  // A trigger source is enabled before the start, because zorvan_hw_generator_start() can refuse
  // with NO_TRIGGER_ENABLED, as OutputAndRunControl shows for mode 8.
  generator().getInput(0)->setEnabled(true);
  // The fake must be given a status word before get_status is called on the running generator.
  // Without one the call answers 0 with NOT_SUPPORTED.
  driver().setStatus(2);
  ASSERT_TRUE(zorvan_hw_generator_start(h));
  EXPECT_FALSE(zorvan_hw_generator_is_burst_active(h));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_generator_get_status(h), 4u | 4u);
}

// Segments must all be equally long, so a valid count divides the waveform length. The _ex
// functions take mode, signal type, frequency mode, length and frequency as arguments, so the
// generator can stay a sine in its initial mode throughout.
TEST_F(GeneratorExports, BurstSegmentCountsSplitTheWaveformEvenly) {
  // The bound becomes the generator's burstSampleCountMax; the request is the segment count to
  // verify.
  struct Case {
    uint64_t bound;
    uint64_t request;
    uint64_t verified;
    int32_t status;
  };
  // A 100-sample waveform; the largest count is the divisor nearest the
  // bound: 5 for 7, 25 for 30.
  for (const Case c : {Case{7, 6, 5, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                       Case{7, 7, 5, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                       Case{30, 22, 20, ZORVAN_HW_STATUS_VALUE_MODIFIED},
                       Case{30, 23, 25, ZORVAN_HW_STATUS_VALUE_MODIFIED},
                       Case{30, 25, 25, ZORVAN_HW_STATUS_SUCCESS}}) {
    GeneratorCapabilities capabilities = fullGeneratorCapabilities();
    capabilities.burstSampleCountMin = 1;
    capabilities.burstSampleCountMax = c.bound;
    // The bound is part of the capabilities a generator is made with, so every case opens a
    // generator of its own.
    const uint32_t h = openGenerator(capabilities);
    EXPECT_EQ(zorvan_hw_generator_verify_burst_segment_count_ex(h, c.request, 0x400, 32, 1, 100,
                                                                1000),
              c.verified)
        << c.bound << " " << c.request;
    EXPECT_EQ(status(), c.status);
    uint64_t min = 0, max = 0;
    zorvan_hw_generator_get_burst_segment_count_min_max_ex(h, 0x400, 32, 1, 100, 1000, &min, &max);
    EXPECT_EQ(min, 1u);
    // The limits follow from the bound and the length alone; the request plays no part in them.
    EXPECT_EQ(max, c.bound == 7 ? 5u : 25u);
  }
  const uint32_t h = openGenerator();
  struct Bad {
    uint64_t count;
    uint64_t mode;
    uint32_t type;
    uint32_t frequencyMode;
    uint64_t length;
    double frequency;
  };
  // Each row spoils the valid set of 5, 0x400, 32, 1, 100 and 1000 in one place: a count of 0, an
  // unknown mode, type or frequency mode, a mode not offered with frequency mode 1, a frequency of
  // 0 or far too high, an empty waveform, and DC. All must give INVALID_VALUE, so a bad context is
  // reported before anything is calculated.
  for (const Bad b : {Bad{0, 0x400, 32, 1, 100, 1000}, Bad{5, 0x1000, 32, 1, 100, 1000},
                      Bad{5, 0x400, 128, 1, 100, 1000}, Bad{5, 0x400, 32, 4, 100, 1000},
                      Bad{5, 0x100, 32, 1, 100, 1000}, Bad{5, 0x400, 32, 1, 100, 0},
                      Bad{5, 0x400, 32, 1, 100, 1e9}, Bad{5, 0x400, 32, 1, 0, 1000},
                      Bad{5, 0x400, 8, 1, 100, 1000}}) {
    EXPECT_EQ(zorvan_hw_generator_verify_burst_segment_count_ex(h, b.count, b.mode, b.type,
                                                                b.frequencyMode, b.length,
                                                                b.frequency),
              0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE)
        << b.count << " " << b.mode << " " << b.type << " " << b.frequencyMode;
  }
  // A mode the context allows that is no segment mode.
  EXPECT_EQ(zorvan_hw_generator_verify_burst_segment_count_ex(h, 5, 2, 32, 1, 100, 1000), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

// One sequence on one generator. The frequency clipped to 40 MHz at the start stays in force and
// decides the pulse width limit further down.
TEST_F(GeneratorExports, FloatSettersAndVerifiers) {
  const uint32_t h = openGenerator();
  EXPECT_EQ(zorvan_hw_generator_set_frequency(h, 1e9), 40e6);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  // Zero, negative and NaN frequencies are refused and not raised to the minimum; the clipped 40
  // MHz remains.
  for (const double bad : {0.0, -1.0, std::nan("")}) {
    EXPECT_EQ(zorvan_hw_generator_set_frequency(h, bad), 40e6);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  }
  EXPECT_EQ(zorvan_hw_generator_set_offset(h, std::nan("")), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_generator_set_symmetry(h, std::nan("")), 0.5);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_generator_set_phase(h, 2), 1.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);

  // Check order: applicability before the value for the frequency, after
  // it for the width.
  EXPECT_EQ(zorvan_hw_generator_verify_width(h, -1), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_generator_get_symmetry(h), 0.5);
  // 1 µs is a valid width, so the call gets past the value check and fails only because a sine has
  // no width. The negative width above never got that far.
  EXPECT_EQ(zorvan_hw_generator_set_width(h, 1e-6), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  zorvan_hw_generator_set_signal_type(h, 8);
  EXPECT_EQ(zorvan_hw_generator_verify_frequency(h, -1), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);

  // Verifiers store nothing.
  zorvan_hw_generator_set_signal_type(h, 64);
  // Kept to prove that the verifications in between leave the stored width alone.
  const double width = zorvan_hw_generator_get_width(h);
  // At 40 MHz the period is 25 ns, and the limit keeps 20 ns of it free, so a request of one
  // second is clipped to 5 ns.
  EXPECT_DOUBLE_EQ(zorvan_hw_generator_verify_width(h, 1), 1 / 40e6 - 20e-9);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  // The last argument is the frequency to assume. At 1 kHz the period is 1 ms, so 1 µs fits,
  // though it is far too wide for the 40 MHz actually set.
  EXPECT_EQ(zorvan_hw_generator_verify_width_ex(h, 1e-6, 64, 1000), 1e-6);  // another frequency
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_generator_get_width(h), width);
  EXPECT_EQ(zorvan_hw_generator_verify_frequency_ex(h, 1e9, 1, 64, 0, 1e-9), 40e6);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  EXPECT_EQ(zorvan_hw_generator_get_frequency(h), 40e6);

  // Edge-time ranges for a context.
  double min = kSentinel, max = kSentinel;
  zorvan_hw_generator_get_leading_edge_time_min_max_ex(h, 1, 1e6, 0.5, 0.5e-6, 0, &min, &max);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);  // sine
  // Differs from the call before only in the other edge time, 1e-9 where that had 0. The arguments
  // are thus checked before it is decided whether the signal type has edges at all.
  zorvan_hw_generator_get_leading_edge_time_min_max_ex(h, 1, 1e6, 0.5, 0.5e-6, 1e-9, &min, &max);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);  // a sine has no other edge
  EXPECT_EQ(min, kSentinel);
  zorvan_hw_generator_get_leading_edge_time_min_max_ex(h, 64, 1e6, 0.5, 0.5e-6, 0.1e-6, nullptr,
                                                       &max);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_DOUBLE_EQ(max, 0.7e-6);
  EXPECT_EQ(min, kSentinel);
  // The period at 1 MHz is 1 µs, so a width of 2 µs can't exist in it.
  EXPECT_EQ(zorvan_hw_generator_verify_leading_edge_time_ex(h, 1e-9, 64, 1e6, 0.5, 2e-6, 0), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);  // wider than the period
  // The width of 0.1 ns does fit the 1 ns period of 1 GHz, which leaves the frequency itself as
  // the reason for the refusal.
  EXPECT_EQ(zorvan_hw_generator_verify_leading_edge_time_ex(h, 1e-9, 64, 1e9, 0.5, 1e-10, 0), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);  // above the pulse's frequency maximum
}

// Without control of the instrument, setters that would reach it are refused and return what is in
// force.
TEST_F(GeneratorExports, AnUncontrollableInstrumentKeepsItsValues) {
  const uint32_t h = openGenerator(fullGeneratorCapabilities());
  // Control is taken away after the generator has been made, so the setters have to notice the
  // change and can't rely on the state at opening.
  driver().setControllable(false);
  // 1000 is already in force, so there is nothing to change and the call succeeds. The 2000 that
  // follows would be a change and is refused.
  EXPECT_EQ(zorvan_hw_generator_set_frequency(h, 1000), 1000.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_generator_set_frequency(h, 2000), 1000.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
  // Unlike the frequency, the signal type is refused even when the value requested is the one in
  // force.
  EXPECT_EQ(zorvan_hw_generator_set_signal_type(h, 1), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
  EXPECT_EQ(zorvan_hw_generator_set_mode(h, 2), 2u);  // modes need no control
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_generator_set_output_enable(h, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
  EXPECT_FALSE(zorvan_hw_generator_start(h));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
}

// Which modes are offered depends on the signal type and the frequency mode together. The test
// asks first with both as arguments, then through the generator's own state.
TEST_F(GeneratorExports, FrequencyModesAndModes) {
  const uint32_t h = openGenerator();
  EXPECT_EQ(zorvan_hw_generator_set_frequency_mode(h, 2), 1u);  // a sine has signal frequency only
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_generator_get_modes_ex(h, 8, 0), 1u);
  EXPECT_EQ(zorvan_hw_generator_get_modes_ex(h, 8, 4), 1u);  // ignored for DC
  // 0x300 masks the two modes that need frequency mode 2: both are present with it and both are
  // gone with frequency mode 1.
  EXPECT_EQ(zorvan_hw_generator_get_modes_ex(h, 32, 2) & 0x300, 0x300u);
  EXPECT_EQ(zorvan_hw_generator_get_modes_ex(h, 32, 1) & 0x300, 0u);
  // A sine with frequency mode 2 is an impossible pair, so the answer is an empty mask with
  // INVALID_VALUE and not a reduced set.
  EXPECT_EQ(zorvan_hw_generator_get_modes_ex(h, 1, 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_generator_set_mode(h, 0x100), 1u);  // not for a sine
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // On DC a single mode remains and the frequency mode reads 0. Setting one is then NOT_SUPPORTED,
  // whatever its value.
  zorvan_hw_generator_set_signal_type(h, 8);
  EXPECT_EQ(zorvan_hw_generator_get_modes(h), 1u);
  EXPECT_EQ(zorvan_hw_generator_get_frequency_mode(h), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_generator_set_frequency_mode(h, 1), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // Here the pair is passed as arguments, so the mismatch is a matter of INVALID_VALUE, where the
  // setter above answered NOT_SUPPORTED for the same type.
  EXPECT_FALSE(zorvan_hw_generator_has_frequency_ex(h, 1, 8));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // The native modes don't shrink with the signal type: DC is still selected here, yet all twelve
  // bits are set.
  EXPECT_EQ(zorvan_hw_generator_get_modes_native(h), 0xFFFu);
}

TEST_F(GeneratorExports, OutputAndRunControl) {
  GeneratorCapabilities capabilities = fullGeneratorCapabilities();
  capabilities.hasOutputInvert = false;
  // The driver's connector number is translated on its way out: 3 here is reported as 4.
  capabilities.connectorType = 3;
  const uint32_t h = openGenerator(capabilities);
  EXPECT_EQ(zorvan_hw_generator_get_connector_type(h), 4u);
  EXPECT_TRUE(zorvan_hw_generator_set_output_enable(h, true));
  // Enabling an output that is already enabled is a success, not an error.
  EXPECT_TRUE(zorvan_hw_generator_set_output_enable(h, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_generator_set_output_invert(h, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_FALSE(zorvan_hw_generator_get_output_invert(h));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);

  // When the driver throws, the output keeps its recorded state: the call returns true, still
  // enabled, and the exception becomes UNSUCCESSFUL.
  driver().failWith("setOutputEnable", std::make_exception_ptr(std::runtime_error("relay")));
  EXPECT_TRUE(zorvan_hw_generator_set_output_enable(h, false));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  // A null exception lifts the planned failure, which would otherwise stay in place for later
  // calls.
  driver().failWith("setOutputEnable", nullptr);

  EXPECT_EQ(zorvan_hw_generator_get_status(h), 1u);
  // Mode 8 waits for a trigger, and no trigger source is enabled here, so the start is refused.
  // Going back to mode 1 makes the start below possible.
  zorvan_hw_generator_set_mode(h, 8);
  EXPECT_FALSE(zorvan_hw_generator_start(h));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NO_TRIGGER_ENABLED);
  zorvan_hw_generator_set_mode(h, 1);
  ASSERT_TRUE(zorvan_hw_generator_start(h));
  EXPECT_EQ(zorvan_hw_generator_get_status(h), 0u);  // the driver knows no status
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  driver().failWith("stop", std::make_exception_ptr(std::runtime_error("bus")));
  EXPECT_FALSE(zorvan_hw_generator_stop(h));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
}

// Follows waveform data from the argument checks through stretching and scaling to the bytes the
// driver gets. Lengths run from 8 to 4096, so short and overlong waveforms are both within easy
// reach.
TEST_F(GeneratorExports, WaveformData) {
  GeneratorCapabilities capabilities = fullGeneratorCapabilities();
  capabilities.resolution = 16;
  capabilities.dataLengthMin = 8;
  capabilities.dataLengthMax = 4096;
  const uint32_t h = openGenerator(capabilities);
  zorvan_hw_generator_set_data(h, kSamples, 4);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);  // a sine has no waveform
  // The _ex form names the signal type the data is meant for, so it works while a sine is
  // selected. A null pointer together with length 0 is valid and leaves a waveform of the minimum
  // length, 8.
  zorvan_hw_generator_set_data_ex(h, nullptr, 0, 32);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(generator().getSettings().dataLength, 8u);

  zorvan_hw_generator_set_signal_type(h, 32);
  // Pointer and length must agree: null with a length and samples without one are both refused.
  zorvan_hw_generator_set_data(h, nullptr, 5);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  zorvan_hw_generator_set_data(h, kSamples, 0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  zorvan_hw_generator_set_data(h, kSamples, 4);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_MODIFIED);  // stretched to 8
  EXPECT_EQ(zorvan_hw_generator_get_data_length(h), 8u);
  // One sample over the maximum. A waveform that is too long is rejected outright, while one that
  // is too short is stretched.
  std::vector<float> tooMany(4097, 0.5f);
  zorvan_hw_generator_set_data(h, tooMany.data(), tooMany.size());
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  // A copy, not a reference, so that it still holds the old data after the calls below.
  const GeneratorSettings before = generator().getSettings();
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    // Eight samples are exactly the minimum length, so nothing but the non-finite second sample
    // can cause the refusal.
    const float samples[] = {0.5f, bad, 0.1f, 0, 0, 0, 0, 0};
    zorvan_hw_generator_set_data(h, samples, 8);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
    zorvan_hw_generator_set_data_ex(h, samples, 8, 32);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  }
  EXPECT_EQ(generator().getSettings().data, before.data);

  // The codes the driver receives are numpy's.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(-2.5f, 2.5f);
  std::vector<float> waveform(1000);
  for (float& sample : waveform)
    sample = unit(random);
  // Forgets the earlier uploads, so that the last recorded call belongs to the waveform sent next.
  driver().clearCalls();
  zorvan_hw_generator_set_data(h, waveform.data(), waveform.size());
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  const std::vector<uint8_t> sent = driver().calls().back().settings.data;
  // The driver gets plain bytes, two for each code at 16 bits: 1000 samples make 2000 bytes.
  // Copying them into 16-bit integers avoids reading the byte buffer through a pointer of another
  // type.
  std::vector<uint16_t> codes(sent.size() / 2);
  std::memcpy(codes.data(), sent.data(), sent.size());
  EXPECT_EQ(codes, numpyGeneratorCodes({waveform})[0]);

  // Raw codes follow the same length rule as samples: four are fewer than the minimum of eight,
  // hence VALUE_MODIFIED.
  zorvan_hw_generator_set_data_raw(h, kRaw, 4);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_MODIFIED);

  struct LengthCase {
    uint64_t request;
    uint64_t verified;
    int32_t status;
  };
  // Raising 3 to the minimum of 8 counts as clipped here, whereas setting too short a waveform
  // counts as modified. A length of 0 is refused and not raised.
  for (const LengthCase c : {LengthCase{0, 0, ZORVAN_HW_STATUS_INVALID_VALUE},
                             LengthCase{5000, 4096, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                             LengthCase{3, 8, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                             LengthCase{100, 100, ZORVAN_HW_STATUS_SUCCESS}}) {
    EXPECT_EQ(zorvan_hw_generator_verify_data_length(h, c.request), c.verified);
    EXPECT_EQ(status(), c.status) << c.request;
  }
  // 96 is 64 and 32 together, two signal types where one is required; 128 is a single bit but no
  // type on offer.
  EXPECT_FALSE(zorvan_hw_generator_has_data_ex(h, 96));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_FALSE(zorvan_hw_generator_has_data_ex(h, 128));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // Each output of the range is optional, even all three at once.
  zorvan_hw_generator_get_data_raw_value_range(h, nullptr, nullptr, nullptr);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_generator_get_data_raw_type(h), 32u);
}

// Fails in the offset verification alone; the other verifications stay those of the base class.
class ThrowingVerify : public AbstractHardwareGeneratorVerify {
public:
  using AbstractHardwareGeneratorVerify::AbstractHardwareGeneratorVerify;
  double verifyOffset(uint32_t, bool, double, double) override {
    throw std::runtime_error("verification lost");
  }
};

// Exceptions must not cross the C interface. Each one ends as UNSUCCESSFUL, and the stored
// settings must survive it.
TEST_F(GeneratorExports, ThrowingDriversBecomeStatuses) {
  const uint32_t h = openGenerator();
  zorvan_hw_generator_set_output_enable(h, true);
  driver().failWith("setFrequency", std::make_exception_ptr(std::runtime_error("link")));
  // A frequency lost to an exception returns the default of 0.0, not the frequency in force.
  EXPECT_EQ(zorvan_hw_generator_set_frequency(h, 2000), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  driver().failWith("setData", std::make_exception_ptr(std::bad_alloc()));
  zorvan_hw_generator_set_data_ex(h, kSamples, 4, 32);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);  // the type is sine: the driver is not told
  zorvan_hw_generator_set_signal_type(h, 32);
  // Taken after the switch to type 32, so it holds the waveform in force just before the failing
  // upload. The comparison below shows that new data isn't kept when the driver refuses it.
  const std::vector<uint8_t> data = generator().getSettings().data;
  zorvan_hw_generator_set_data(h, kSamples, 4);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(generator().getSettings().data, data);

  // Swaps the verification under an open generator. The setter is expected to fail like the
  // verifier, since it too needs the offset verified before it can store one.
  driver().setVerify(std::make_shared<ThrowingVerify>(driver().getCapabilities()));
  EXPECT_EQ(zorvan_hw_generator_verify_offset(h, 1), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(zorvan_hw_generator_set_offset(h, 1), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
}

// Takes the route of a real caller: an item in the device list, its handle by serial number, then
// the generator's handle. The fixture's made stays empty here, so the driver is reached through
// the item.
TEST_F(GeneratorExports, AGeneratorOpenedFromTheDeviceListIsDrivenThroughItsHandle) {
  const auto item = makeFakeItem(300, 0, true);
  get_library_context()->getDeviceList().add(item);
  const uint32_t itemHandle = zorvan_hw_devicelist_get_item_by_serial_number(300);
  ASSERT_NE(itemHandle, 0u);
  const uint32_t h = zorvan_hw_devicelistitem_open_generator(itemHandle);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The cast is unchecked and relies on the fake item having created a FakeHardwareGenerator as
  // its generator hardware.
  auto& fake = static_cast<FakeHardwareGenerator&>(*item->generatorHardware());

  EXPECT_EQ(zorvan_hw_generator_set_signal_type(h, 32), 32u);
  EXPECT_TRUE(zorvan_hw_generator_set_output_enable(h, true));
  const float samples[] = {-0.5f, 0.0f, 0.25f, 0.5f};
  // Cleared right before the upload, so the count below covers this one call. That count is an
  // ASSERT because the last recorded call is read next.
  fake.clearCalls();
  zorvan_hw_generator_set_data(h, samples, 4);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  ASSERT_EQ(fake.countCalls("setData"), 1u);
  // Zero sits at 32768 and 0.5 reaches the top code. 0.25 lies halfway between, at 49151, which
  // becomes 49148 once the two lowest bits are cleared, just as 65535 becomes 65532.
  std::vector<uint16_t> codes(4);
  std::memcpy(codes.data(), fake.calls().back().settings.data.data(), 8);
  // 14 bits: the two lowest bits cleared.
  EXPECT_EQ(codes, (std::vector<uint16_t>{0, 32768, 49148, 65532}));
  EXPECT_EQ(zorvan_hw_generator_get_resolution(h), 14u);
  zorvan_hw_generator_set_mode(h, 2);
  EXPECT_TRUE(zorvan_hw_generator_start(h));
  EXPECT_TRUE(zorvan_hw_generator_is_burst_active(h));
  // The next line asks at once, without polling, so it relies on the end of the burst having been
  // handled by the time this call returns.
  fake.completeBurstFromThread();
  EXPECT_FALSE(zorvan_hw_generator_is_running(h));

  zorvan_hw_object_close(h);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // Closing may leave the destruction for later. After the wait the handle must be dead, giving
  // the same default and status as any other invalid handle.
  AbstractDevice::waitForDeferredDestructions();
  EXPECT_EQ(zorvan_hw_generator_get_status(h), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
}

}  // namespace
