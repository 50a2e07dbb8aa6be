// Rate limits that device data state, through the C interface on the
// simulated units. Whatever a unit states, it opens, and in each measure
// mode it offers it holds, is set to and starts at a rate no higher than
// that mode's maximum. A limit that no setting of the model can run at
// (below the model's lowest sample rate) states no rate: the unit gets the
// maxima of one whose limit is 0, which states none either. A limit between
// the rates the model's clock gives lowers the maximum to the fastest of
// them within it.
#include "hw/built_device_data.h"
#include "hw/usb_listed_device.h"
#include "hw/usb_test_helpers.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "instruments/kxa/kxa_model.h"
#include "instruments/kxb/kxb_model.h"
#include "instruments/kxc/kxc_generator_model.h"
#include "instruments/kxc/kxc_measurement_model.h"
#include "instruments/kxc/kxc_model.h"
#include "instruments/kxf/kxf_model.h"
#include "instruments/kxp/kxp_model.h"
#include "instruments/pla/pla_model.h"
#include "usbsim/inprocess/hosts.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Zorvan::Test::Instruments::Fx2FirmwareModel;

namespace stated_rates {

constexpr double kSmallestDouble = std::numeric_limits<double>::denorm_min();

// A plugged unit and whatever its model needs to live.
using Plugged = std::shared_ptr<void>;
using DeviceData = std::vector<uint8_t>;

// No measurement events: a start only arms the unit.
template <typename Model>
Plugged plugQuiet(UsbSim::Host& host, std::shared_ptr<Model> model, uint16_t addressRegister = 0x40) {
  Fx2FirmwareModel::MeasurementScript quiet;
  quiet.triggerEventAfter.reset();
  quiet.dataReadyEventAfter.reset();
  quiet.triggerAddressRegister = addressRegister;
  model->setMeasurementScript(quiet);
  host.plug(model);
  return model;
}

struct KxcUnit {
  explicit KxcUnit(const DeviceData& eeprom)
      : model(ZORVAN_USB_VENDOR_ID, 27, eeprom), measurements(model), generator(model) {}
  Instruments::KxcModel model;
  Instruments::KxcMeasurementModel measurements;
  Instruments::KxcGeneratorModel generator;
};

Plugged plugKxa(UsbSim::Host& host, const DeviceData& eeprom) {
  return plugQuiet(host, std::make_shared<Instruments::KxaModel>(eeprom));
}
Plugged plugKxb(UsbSim::Host& host, const DeviceData& eeprom) {
  return plugQuiet(host, std::make_shared<Instruments::KxbModel>(11, eeprom));
}
Plugged plugKxc(UsbSim::Host& host, const DeviceData& eeprom) {
  auto unit = std::make_shared<KxcUnit>(eeprom);
  plugQuiet(host, unit->model.firmware());
  return unit;
}
Plugged plugKxf(UsbSim::Host& host, const DeviceData& eeprom) {
  auto model = std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, 0x20);
  model->setEeprom(eeprom);
  host.plug(model);
  return model;
}
Plugged plugPla(UsbSim::Host& host, const DeviceData& eeprom) {
  return plugQuiet(host, std::make_shared<Instruments::PlaModel>(65, eeprom),
                   Instruments::PlaModel::triggerAddressRegister);
}
Plugged plugKxp(UsbSim::Host& host, const DeviceData& eeprom) {
  return plugQuiet(host, std::make_shared<Instruments::KxpModel>(eeprom));
}

// As JSON reads it back, to the last bit.
std::string exactText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// {"set": {path: the limit as a little-endian double, count times}}.
std::string doublesAt(const std::string& path, double limit, size_t count) {
  const std::vector<double> values(count, limit);
  return R"({"set": {")" + path + R"(": ")" + hexText(values.data(), count * sizeof limit) +
         R"("}})";
}

// Where a model's device data state a limit, and how its unit is plugged.
struct Limit {
  const char* name;
  // The fixture builders' expression for the device data. Its input c is
  // the change that writes the limit into the chunk, count doubles, or
  // {"limit": limit} where no chunk is named.
  const char* expression;
  const char* chunk;
  size_t count;
  Plugged (*plug)(UsbSim::Host&, const DeviceData&);

  DeviceDataRecipe recipe(double limit) const {
    return {expression, chunk != nullptr ? doublesAt(chunk, limit, count)
                                         : R"({"limit": )" + exactText(limit) + "}"};
  }
};

constexpr const char* kKxcImage = "kxc.eeprom(kxc.tree('kxc', changes=c))";
constexpr const char* kKxfImage = "fx3_image.build_image(kxf.tree('canonical', changes=c))";
constexpr const char* kPlaImage = "device_tree.eeprom(pla.tree(65, changes=c))";

const Limit kKxaRate{"KXA maximum sample rate", "kxa.unit(rate=c['limit'])", nullptr, 0,
                     &plugKxa};
// The rate record's word: the rate in 1/2^24 samples per second.
const Limit kKxbRateWord{
  "KXB rate word",
  "kxb.image([(9, kxb.block(kxb.calibrated_children(rate_word=int(c['limit']))))])", nullptr, 0,
  &plugKxb};
// The three block limits alike.
const Limit kKxcBlockRates{"KXC block rates", kKxcImage, "ESCP/ESFM", 3, &plugKxc};
const Limit kKxcStreamDataRate{"KXC stream data rate", kKxcImage, "ESCP/DRMS", 1, &plugKxc};
// The six block limits alike.
const Limit kKxfBlockRates{"KXF block rates", kKxfImage, "ESCP/AMFM", 6, &plugKxf};
const Limit kKxfStreamDataRate{"KXF stream data rate", kKxfImage, "ESCP/DRMS", 1, &plugKxf};
const Limit kPlaBlockRate{"PLA block rate", kPlaImage, "ESCP/ESFB", 1, &plugPla};
const Limit kPlaStreamRate{"PLA stream rate", kPlaImage, "ESCP/ESFS", 1, &plugPla};
const Limit kKxpRate{"KXP maximum sample rate", "device_tree.eeprom(kxp.tree(changes=c))",
                     "ESCP/ESFM", 1, &plugKxp};

// The one unit listed by the library, its oscilloscope open; the library
// goes before the bus.
class OpenedUnit {
public:
  OpenedUnit(const Limit& limit, const DeviceData& deviceData)
      : m_unit(limit.plug(*m_host, deviceData)) {
    zorvan_hw_init();
    if (updateUntilListed(1) != 1)
      throw std::runtime_error("the unit was never listed");
    m_item = zorvan_hw_devicelist_get_item_by_index(0);
    scope = zorvan_hw_devicelistitem_open_oscilloscope(m_item);
  }
  ~OpenedUnit() {
    if (scope != 0)
      zorvan_hw_object_close(scope);
    zorvan_hw_object_close(m_item);
    zorvan_hw_fini();
  }
  OpenedUnit(const OpenedUnit&) = delete;
  OpenedUnit& operator=(const OpenedUnit&) = delete;

private:
  std::unique_ptr<UsbSim::Host> m_host = UsbSim::makeHost("inprocess");
  Plugged m_unit;
  uint32_t m_item = 0;

public:
  uint32_t scope = 0;
};

constexpr uint32_t kStream = 0;
constexpr uint32_t kBlock = 1;

// The maximum of each measure mode, 0 for a mode the scope lacks.
struct Maxima {
  double mode[2] = {0, 0};
};

// Whether the rate lies within the mode's maximum, allowing the rounding of
// an answer meant to be that maximum.
bool heldWithin(double rate, double maximum) {
  return std::isfinite(rate) && rate > 0 && rate <= maximum * (1 + 1e-9);
}

// In each mode the scope offers, block first and again after stream: the
// rate it holds, the rate a request of the maximum gives and, when asked,
// the rate it starts at are all within that maximum. Answers each mode's
// maximum.
Maxima expectRatesHeldWithinEachMode(uint32_t scope, bool start = true) {
  Maxima maxima;
  const uint32_t modes = zorvan_hw_oscilloscope_get_measure_modes(scope);
  for (const uint32_t mode : {kBlock, kStream, kBlock}) {
    if ((modes >> mode & 1) == 0)
      continue;
    SCOPED_TRACE(mode == kBlock ? "block" : "stream");
    EXPECT_EQ(zorvan_hw_oscilloscope_set_measure_mode(scope, 1u << mode), 1u << mode);
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
    const double maximum = zorvan_hw_oscilloscope_get_sample_rate_max(scope);
    maxima.mode[mode] = maximum;
    const double held = zorvan_hw_oscilloscope_get_sample_rate(scope);
    EXPECT_TRUE(heldWithin(held, maximum)) << held << " held, maximum " << maximum;
    const double set = zorvan_hw_oscilloscope_set_sample_rate(scope, maximum);
    EXPECT_GE(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS)
      << zorvan_hw_get_last_status_str();
    EXPECT_TRUE(heldWithin(set, maximum)) << set << " set, maximum " << maximum;
    if (!start)
      continue;
    EXPECT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    EXPECT_TRUE(heldWithin(zorvan_hw_oscilloscope_get_sample_rate(scope), maximum));
    // A stop comes too late for a block already in (a KXP's virtual block
    // takes milliseconds): its data ready then ends the run.
    zorvan_hw_oscilloscope_stop(scope);
    EXPECT_TRUE(eventually([scope] { return !zorvan_hw_oscilloscope_is_running(scope); }))
      << "still running 10 s after the stop";
  }
  return maxima;
}

struct Row {
  const Limit& limit;
  double value;
  // The maximum the limit gives each mode (stream, block); none: the one a
  // limit of 0 gives.
  std::optional<double> maximum[2] = {};
};

const Row kRows[] = {
  // Limits below the lowest sample rate, 1 S/s for every model.
  {kKxaRate, 0.5},
  {kKxaRate, 1e-30},
  {kKxaRate, 1.4e-45},
  {kKxbRateWord, 1},
  // 1 S/s in blocks; the stream limit, a hundredth of it, states none.
  {kKxbRateWord, 16777216, {std::nullopt, 1.0}},
  {kKxcBlockRates, kSmallestDouble},
  {kKxcBlockRates, 1e-300},
  {kKxcBlockRates, 0.5},
  // Stream data rates that cannot carry 1 S/s of 2-byte samples on every
  // channel.
  {kKxcStreamDataRate, kSmallestDouble},
  {kKxcStreamDataRate, 1e-300},
  {kKxcStreamDataRate, 0.5},
  {kKxfBlockRates, kSmallestDouble},
  {kKxfBlockRates, 0.5},
  {kKxfStreamDataRate, kSmallestDouble},
  {kKxfStreamDataRate, 1e-300},
  {kKxfStreamDataRate, 0.5},
  {kPlaBlockRate, kSmallestDouble},
  {kPlaBlockRate, 0.5},
  {kPlaStreamRate, kSmallestDouble},
  {kPlaStreamRate, 1e-300},
  {kPlaStreamRate, 0.5},
  {kKxpRate, kSmallestDouble},
  {kKxpRate, 0.5},
  // Limits between the rates of the model's clock: the maximum is the
  // fastest rate the clock gives within the limit.
  // 12 bits: 25 MHz / 9, as 25 MHz / 8 is faster; streams stay at 10 kS/s.
  {kKxaRate, 3e6, {std::nullopt, 2.5e7 / 9}},
  // The slowest rate the clock gives, 19,531.25 Hz / 19,531, is just above
  // 1 S/s: none lies within the limit.
  {kKxaRate, 1, {19531.25 / 19531, 19531.25 / 19531}},
  // 100 MHz over an even divider: 100 MHz / 36 in blocks (/ 34 is faster),
  // 100 MHz / 3450 for the stream's 29 kS/s.
  {kKxbRateWord, 2.9e6 * 16777216, {1e8 / 3450, 1e8 / 36}},
  // 100 MHz / 4, as 100 MHz / 3 is faster.
  {kPlaBlockRate, 3e7, {std::nullopt, 2.5e7}},
  // The 200 kHz clock undivided; the 250 kHz one gives 125 kHz at best.
  {kKxpRate, 240000, {2e5, 2e5}},
};

TEST(StatedRates, EveryUnitOpensAndHoldsRatesWithinEachModesMaximum) {
  // Every row's device data and those of each limit at 0, from one run of
  // the builders.
  std::vector<DeviceDataRecipe> recipes;
  std::map<const Limit*, size_t> zero;
  for (const Row& row : kRows) {
    recipes.push_back(row.limit.recipe(row.value));
    zero.emplace(&row.limit, 0);
  }
  for (auto& [limit, index] : zero) {
    index = recipes.size();
    recipes.push_back(limit->recipe(0));
  }
  const std::vector<DeviceData> deviceData = builtDeviceData(recipes);
  // A block stop waits for a trigger that never comes: a fiftieth of it.
  UsbWaitRecorder waits;
  std::map<const Limit*, Maxima> none;
  for (const auto& [limit, index] : zero) {
    SCOPED_TRACE(testing::Message() << limit->name << " 0");
    OpenedUnit unit(*limit, deviceData[index]);
    ASSERT_NE(unit.scope, 0u) << zorvan_hw_get_last_status_str();
    none[limit] = expectRatesHeldWithinEachMode(unit.scope);
    // Each resolution's block maximum in turn meets the stream maximum of
    // the mode change, which clips the rate as a setter would.
    uint8_t resolutions[8] = {};
    const uint32_t count =
      zorvan_hw_oscilloscope_get_resolutions(unit.scope, resolutions, sizeof resolutions);
    for (uint32_t i = 0; i < count && i < sizeof resolutions; ++i) {
      SCOPED_TRACE(testing::Message() << int{resolutions[i]} << " bits");
      zorvan_hw_oscilloscope_set_resolution(unit.scope, resolutions[i]);
      expectRatesHeldWithinEachMode(unit.scope, false);
    }
  }
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE(testing::Message() << row.limit.name << " " << row.value);
    OpenedUnit unit(row.limit, deviceData[i]);
    if (unit.scope == 0) {
      ADD_FAILURE() << "not opened: " << zorvan_hw_get_last_status_str();
      continue;
    }
    const Maxima maxima = expectRatesHeldWithinEachMode(unit.scope);
    for (const uint32_t mode : {kStream, kBlock})
      EXPECT_DOUBLE_EQ(maxima.mode[mode], row.maximum[mode].value_or(none[&row.limit].mode[mode]))
        << (mode == kBlock ? "block" : "stream");
  }
}

}  // namespace stated_rates
