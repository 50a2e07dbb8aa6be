// The demo channel part of the C interface: which scopes are demos, each
// channel's signal and its parameters with their checks and statuses, and
// changes while a measurement runs.

#include "core/handle_list.h"
#include "demo/hardware_oscilloscope_demo.h"
#include "devices/abstract_device.h"
#include "devices/hardware_oscilloscope_virtual_block_mode.h"
#include "devices/oscilloscope.h"
#include "devices/oscilloscope_channel.h"
#include "hw/exports_test_support.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/non_finite.h"
#include "library/library_context.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Calls the demo channel functions of the C interface on a four-channel demo scope and compares
// their results and statuses. The tests reach one instrument by three ways: the hardware object,
// whose generators they preset and read directly, the Oscilloscope made from it, and the handle
// that the C calls take. A status is read straight after the call it belongs to, because a later
// successful getter replaces it. The last test runs C calls on a second thread while the scope
// measures.
std::shared_ptr<HardwareOscilloscopeDemo> kxbDemo() {
  HardwareInfo info;
  info.productId = static_cast<ProductID>(15);
  info.serialNumber = 1;
  info.isDemo = true;
  return std::make_shared<HardwareOscilloscopeDemo>(info, 4, &buildOscilloscopeCapabilitiesKXB,
                                                    &makeOscilloscopeVerifyKXB, 0);
}

// Holds one initialised library and one demo scope per test. The library has to be up before the
// constructor adds the scope, since the handle list belongs to the library context.
class DemoChannelExports : public testing::Test {
protected:
  DemoChannelExports() {
    zorvan_hw_init();
    demo = kxbDemo();
    scope = AbstractDevice::create<Oscilloscope>(demo, false);
    handle = get_library_context()->getHandleList().add(scope);
  }
  // The handle and the scope go before the library shuts down; `demo` is released after it, with
  // the members. After the lookup test the handle stems from an earlier initialisation, so this
  // close meets a context that did not issue it.
  ~DemoChannelExports() override {
    zorvan_hw_object_close(handle);
    scope.reset();
    zorvan_hw_fini();
  }

  // Registers an object as the library would and returns its handle, which the caller has to
  // close.
  uint32_t add(const std::shared_ptr<AbstractRefCountObject>& object) {
    return get_library_context()->getHandleList().add(object);
  }

  std::shared_ptr<HardwareOscilloscopeDemo> demo;
  std::shared_ptr<Oscilloscope> scope;
  uint32_t handle = 0;
};

using Setter = double (*)(uint32_t, uint32_t, double);
using Getter = double (*)(uint32_t, uint32_t);

// `result` is what the setter returns and `stored` what the getter reads next. They differ on a
// refusal: amplitude -1 returns 0 with the invalid status, while the getter still reads the preset
// 2.
struct SetCase {
  const char* what;
  uint32_t signal;
  Setter set;
  Getter get;
  double value;
  int32_t status;
  double result;
  double stored;  // what the getter reads afterwards
};

TEST_F(DemoChannelExports, SettersCheckRangeApplicabilityAndReadBack) {
  // Nothing has been set yet, so these are the signals a new demo starts with: 1 on channel 0 and
  // 3 on channel 1.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_get_signal(handle, 0), 1u);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_get_signal(handle, 1), 3u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The channel number is cut to 16 bits: 65536 + 1 is 0x10001, whose low half is 1, so this reads
  // channel 1 and its signal 3.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_get_signal(handle, 65536 + 1), 3u);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_set_signal(handle, 2, 7), 7u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  const auto amplitude = zorvan_hw_oscilloscope_channel_demo_set_amplitude;
  const auto frequency = zorvan_hw_oscilloscope_channel_demo_set_frequency;
  const auto offset = zorvan_hw_oscilloscope_channel_demo_set_offset;
  const auto symmetry = zorvan_hw_oscilloscope_channel_demo_set_symmetry;
  const auto phase = zorvan_hw_oscilloscope_channel_demo_set_phase;
  const auto getAmplitude = zorvan_hw_oscilloscope_channel_demo_get_amplitude;
  const auto getFrequency = zorvan_hw_oscilloscope_channel_demo_get_frequency;
  const auto getOffset = zorvan_hw_oscilloscope_channel_demo_get_offset;
  const auto getSymmetry = zorvan_hw_oscilloscope_channel_demo_get_symmetry;
  const auto getPhase = zorvan_hw_oscilloscope_channel_demo_get_phase;
  constexpr int32_t kOk = ZORVAN_HW_STATUS_SUCCESS;
  constexpr int32_t kInvalid = ZORVAN_HW_STATUS_INVALID_VALUE;
  constexpr int32_t kNotSupported = ZORVAN_HW_STATUS_NOT_SUPPORTED;
  // Each case starts from a sine (1) with amplitude 2, frequency 1000,
  // offset 0.5, symmetry 0.5 and phase 0.25.
  const SetCase cases[] = {
      {"amplitude", 1, amplitude, getAmplitude, 3.5, kOk, 3.5, 3.5},
      {"amplitude 0", 1, amplitude, getAmplitude, 0, kOk, 0, 0},
      {"amplitude < 0", 1, amplitude, getAmplitude, -1, kInvalid, 0, 2},
      {"amplitude NaN", 1, amplitude, getAmplitude, kNaN, kInvalid, 0, 2},
      {"amplitude inf", 1, amplitude, getAmplitude, kInf, kInvalid, 0, 2},
      {"amplitude constant", 4, amplitude, getAmplitude, 3, kNotSupported, 0, 2},
      {"frequency", 1, frequency, getFrequency, 50, kOk, 50, 50},
      {"frequency 0", 1, frequency, getFrequency, 0, kInvalid, 0, 1000},
      {"frequency < 0", 1, frequency, getFrequency, -5, kInvalid, 0, 1000},
      {"frequency NaN", 1, frequency, getFrequency, kNaN, kInvalid, 0, 1000},
      {"frequency inf", 1, frequency, getFrequency, kInf, kInvalid, 0, 1000},
      {"offset", 1, offset, getOffset, -3, kOk, -3, -3},
      {"offset inf", 1, offset, getOffset, kInf, kInvalid, 0, 0.5},
      {"offset -inf", 1, offset, getOffset, -kInf, kInvalid, 0, 0.5},
      {"offset NaN", 1, offset, getOffset, kNaN, kInvalid, 0, 0.5},
      {"symmetry", 1, symmetry, getSymmetry, 0.25, kOk, 0.25, 0.25},
      {"symmetry 1.5", 1, symmetry, getSymmetry, 1.5, kInvalid, 0, 0.5},
      {"symmetry NaN", 1, symmetry, getSymmetry, kNaN, kInvalid, 0, 0.5},
      {"symmetry square", 3, symmetry, getSymmetry, 0.333333333, kInvalid, 0.33333, 0.33333},
      {"phase", 1, phase, getPhase, 0.75, kOk, 0.75, 0.75},
      {"phase > 1", 1, phase, getPhase, 1.25, kInvalid, 0, 0.25},
      {"phase NaN", 1, phase, getPhase, kNaN, kInvalid, 0, 0.25},
  };
  // The square row is the one where a value reported as invalid still changes the setting:
  // 0.333333333 is stored as 0.33333, and the setter returns that instead of 0. In the other
  // invalid rows the preset stays.
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The presets go straight to the generator, past the checks of the C interface. That is how
    // the constant signal (4) gets amplitude 2, which the getter then reads although the setter
    // answers that amplitude is not supported.
    DemoSignalGenerator& generator = demo->getGenerator(3);
    generator.setSignalType(c.signal);
    generator.setAmplitude(2);
    generator.setFrequency(1000);
    generator.setOffset(0.5);
    generator.setSymmetry(0.5);
    generator.setPhase(0.25);
    EXPECT_DOUBLE_EQ(c.set(handle, 3, c.value), c.result);
    EXPECT_EQ(status(), c.status);
    EXPECT_DOUBLE_EQ(c.get(handle, 3), c.stored);
    // The getter writes success even after a refused setter, so the setter's status had to be
    // checked before this call.
    EXPECT_EQ(status(), kOk);
  }

  // Noise: not for the flat line (type 0); a flag that applies reads back.
  demo->getGenerator(0).setSignalType(0);
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_demo_has_noise_enabled(handle, 0));
  // The setter returns the flag in force. This false comes with "not supported"; the false further
  // down, for a sine, is the requested value read back.
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(handle, 0, true));
  EXPECT_EQ(status(), kNotSupported);
  demo->getGenerator(0).setSignalType(1);
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_demo_has_noise_enabled(handle, 0));
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(handle, 0, true));
  EXPECT_EQ(status(), kOk);
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_demo_get_noise_enabled(handle, 0));
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(handle, 0, false));
  // Read from the generator itself, which shows that the call reached the hardware object and did
  // not merely echo its argument.
  EXPECT_FALSE(demo->getGenerator(0).getNoiseEnabled());

  // Has-queries follow the signal type and write no status of their own.
  demo->getGenerator(0).setSignalType(4);
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_demo_has_amplitude(handle, 0));
  EXPECT_EQ(status(), kOk);
  // Compared with the generator's own answer and not with a fixed value: the rule for each signal
  // type lives in the generator, and the C function has to pass it on.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_has_offset(handle, 0),
            demo->getGenerator(0).hasOffset());
  demo->getGenerator(0).setSignalType(1);
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_demo_has_amplitude(handle, 0));
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_demo_has_frequency(handle, 0));
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_has_symmetry(handle, 0),
            demo->getGenerator(0).hasSymmetry());
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_has_phase(handle, 0),
            demo->getGenerator(0).hasPhase());
}

// Covers both kinds of refusal: valid scopes that are not demos, and handles or channels that lead
// nowhere.
TEST_F(DemoChannelExports, LookupsRefuseWhatIsNoDemoChannel) {
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_demo(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  const auto fake = AbstractDevice::create<Oscilloscope>(std::make_shared<FakeHardwareOscilloscope>(), false);
  const uint32_t fakeHandle = add(fake);
  // Here a demo sits inside the block mode wrapper. The scope's own hardware is then the wrapper,
  // and the demo lookup does not look through it, so this scope counts as no demo, just like the
  // fake.
  const auto wrapped = AbstractDevice::create<Oscilloscope>(
      HardwareOscilloscopeVirtualBlockMode::create(kxbDemo()), false);
  const uint32_t wrappedHandle = add(wrapped);
  for (const uint32_t other : {fakeHandle, wrappedHandle}) {
    SCOPED_TRACE(other);
    // Asking whether a scope is a demo is valid for these scopes, so false comes with success. The
    // channel functions need a demo and report "not supported".
    EXPECT_FALSE(zorvan_hw_oscilloscope_is_demo(other));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
    EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_get_signal(other, 0), 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_set_amplitude(other, 0, 1), 0.0);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  }

  // The scope has channels 0 to 3, so 4 is the first one outside. 65536 + 4 is cut to 4 and fails
  // in the same way, whereas 65536 + 1 above was accepted.
  const struct {
    uint32_t handle;
    uint32_t channel;
    int32_t status;
  } failures[] = {
      {handle, 4, ZORVAN_HW_STATUS_INVALID_CHANNEL},
      {handle, 65536 + 4, ZORVAN_HW_STATUS_INVALID_CHANNEL},
      {0, 0, ZORVAN_HW_STATUS_INVALID_HANDLE},
      {0xBEEF, 0, ZORVAN_HW_STATUS_INVALID_HANDLE},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.channel);
    // 0 is also the type of the flat line, so the return value alone does not tell a refusal from
    // that signal; the status does.
    EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_get_signal(f.handle, f.channel), 0u);
    EXPECT_EQ(status(), f.status);
    EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_set_signal(f.handle, f.channel, 2), 0u);
    EXPECT_EQ(status(), f.status);
    EXPECT_FALSE(zorvan_hw_oscilloscope_channel_demo_has_phase(f.handle, f.channel));
    EXPECT_EQ(status(), f.status);
    EXPECT_FALSE(zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(f.handle, f.channel, true));
    EXPECT_EQ(status(), f.status);
  }
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_demo(0xBEEF));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  // Closed here because the context that issued these handles ends with the next call.
  zorvan_hw_object_close(fakeHandle);
  zorvan_hw_object_close(wrappedHandle);

  // The handle was valid until now, yet the status is "not initialized" and not "invalid handle":
  // the check for the library comes before the handle lookup.
  zorvan_hw_fini();
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_demo_get_frequency(handle, 0), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_demo(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  // The fixture's destructor still closes its handle and shuts the library down, so the library
  // has to be up again.
  zorvan_hw_init();
}

// The generator's own mutex guards what the measurement reads.
TEST_F(DemoChannelExports, ChangesDuringMeasurements) {
  scope->setMeasureMode(MeasureMode::Block);
  scope->setRecordLength(5000);
  // All four channels are on because the other thread changes all four in turn.
  for (uint16_t index = 0; index < 4; ++index)
    scope->getChannel(index)->setEnabled(true);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    // Round 5, for example, gives channel 1 signal 3, amplitude 1 + 5 % 3 = 3, frequency 1005 and
    // noise off. As 4 is even, a channel gets the same signal and noise flag each time it comes
    // round; amplitude and frequency are what vary.
    for (int round = 0; !done.load(); ++round) {
      const uint32_t ch = round % 4;
      zorvan_hw_oscilloscope_channel_demo_set_signal(handle, ch, round % 2 == 0 ? 1 : 3);
      zorvan_hw_oscilloscope_channel_demo_set_amplitude(handle, ch, 1 + round % 3);
      zorvan_hw_oscilloscope_channel_demo_set_frequency(handle, ch, 1000 + round);
      zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(handle, ch, round % 2 == 0);
      zorvan_hw_oscilloscope_channel_demo_get_phase(handle, ch);
    }
  });
  for (int measurement = 0; measurement < 5; ++measurement) {
    ASSERT_NO_THROW(scope->start());
    // Each measurement has its own 30 seconds, so a measurement that never finishes fails the
    // assertion after the loop instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!scope->isDataReady() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(scope->isDataReady());
    // Sized by the length the scope reports, not by the 5000 asked for. The test checks the number
    // of samples and not their values, which depend on when the changes land.
    std::vector<float> samples(scope->getRecordLength());
    float* buffers[] = {samples.data()};
    EXPECT_EQ(scope->getData(buffers, 1, 0, samples.size()), samples.size());
  }
  // The thread uses `done` and the handle, so it has to end before either goes. It finishes the
  // round it is in and then sees the flag.
  done = true;
  changer.join();
}

}  // namespace
