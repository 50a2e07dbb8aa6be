// Object input and output of the driver bases: every code, every argument
// shape, with result, count and bytes.

#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t kDone = IoResult::Done;
constexpr uint32_t kFailed = IoResult::Failed;
constexpr uint32_t kUnknown = IoResult::UnknownCode;
constexpr uint32_t kWrongIn = IoResult::WrongInput;
constexpr uint32_t kWrongOut = IoResult::WrongOutput;

// The bytes are copied from memory, so they come out low byte first only on a little-endian host:
// le32(65538), which is 0x00010002, gives 02 00 01 00.
std::vector<uint8_t> le32(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<uint8_t> le64(uint64_t value) {
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// The left operand is taken by value, so a test can extend c.in without changing the shared case.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A verification object of a model with a data block of its own.
class TwinVerify : public AbstractHardwareOscilloscopeVerify {
public:
  explicit TwinVerify(const OscilloscopeCapabilities& capabilities)
      : AbstractHardwareOscilloscopeVerify(capabilities) {
    // Code 79 is expected to deliver this number, while a scope with its default verification
    // object answers 0.
    typeId = 4105;
    // The member initialiser has zeroed the block before this body runs. The values 1 to 52 all
    // differ, so a shifted or shortened copy shows up in the comparison.
    std::iota(block.begin(), block.end(), uint8_t{1});
  }
  // The base version is 3, as the test on a bare scope shows, so code 76 must answer 8. A call
  // that bypassed the override would give 3.
  uint32_t getVersion() const override { return AbstractHardwareOscilloscopeVerify::getVersion() + 5; }
  uint8_t* getData() override { return block.data(); }
  uint32_t getDataSize() const override { return static_cast<uint32_t>(block.size()); }

  std::array<uint8_t, 52> block{};
};

HardwareInfo richInfo() {
  HardwareInfo info;
  // The first word becomes the upper half of the answer to code 20: 0x1234 and 0x5678 give
  // 0x12345678.
  info.fpgaWord1 = 0x1234;
  info.fpgaWord2 = 0x5678;
  info.pcbVersion = {1, 2};
  // Code 0x40004 delivers eight bytes per version, sixteen bits per part with the first part
  // highest: 1, 2, 3, 4 becomes 0x0001000200030004.
  info.componentVersions = {Version(1, 2, 3, 4), Version(5, 6, 7, 8)};
  info.ewarValue = 7;
  info.edpsFlag = true;
  info.nameSuffix = "-XS";
  return info;
}

// The arguments of one call; the output buffer holds 16 bytes of 0xEE.
struct Arguments {
  std::vector<uint8_t> in{};
  bool inNull = false;           // in is null, inLength stays in.size()
  bool outGiven = true;
  bool countGiven = true;
  // This is only the count announced to io. The real buffer in call() is larger than every
  // capacity used here, so a wrong capacity can be tried without a write leaving the buffer.
  uint32_t capacity = 0;
};

struct Answer {
  uint32_t result;
  uint32_t count;
  std::vector<uint8_t> out;
};

// Makes one io call and returns everything it could have changed. The buffer is filled with 0xEE
// beforehand, so any byte that still holds it was most likely not written.
Answer call(AbstractHardware& hardware, uint32_t code, const Arguments& arguments) {
  std::vector<uint8_t> out(64, 0xEE);
  // The count goes in as the capacity and comes back as the delivered length. When no count
  // pointer is passed, the answer simply repeats the capacity.
  uint32_t count = arguments.capacity;
  // An empty input is always passed as null with length 0. With inNull set and bytes present, the
  // pointer is null but the length is not, which is the contradictory shape the input test needs.
  const uint8_t* in = arguments.inNull || arguments.in.empty() ? nullptr : arguments.in.data();
  const uint32_t result = hardware.io(code, in, static_cast<uint32_t>(arguments.in.size()),
                                      arguments.outGiven ? out.data() : nullptr,
                                      arguments.countGiven ? &count : nullptr);
  return {result, count, out};
}

// One code with its right arguments; the faulty shapes are derived from it.
struct CodeCase {
  const char* name;
  uint32_t code;
  std::vector<uint8_t> in;  // the right input; empty for none
  uint32_t outSize;         // the right capacity; 0 when nothing is delivered
  // Decides what a capacity of outSize + 1 must give. EwarValue refuses 2 because it takes exactly
  // 1, while FpgaWords accepts 5 and sets the count to 4.
  bool exactCount;          // the count must be exactly outSize
  // When false, surplus input is tolerated and the value is still delivered, as for codes 76 to
  // 79.
  bool inputExamined;
  // Read only when outSize is not 0. Codes that deliver nothing must answer WrongOutput to any
  // output they are given.
  uint32_t fault;           // the answer to a wrong output
  uint32_t result;
  std::vector<uint8_t> out;  // bytes delivered with the right arguments
  // May appear anywhere in the scope's recorded calls, whereas detectorCall must be the last one
  // the detector recorded.
  const char* scopeCall = nullptr;     // the driver call it makes, if any
  const char* detectorCall = nullptr;  // the detector call it makes, if any
};

// GoogleTest builds a new fixture for each case of each test, so codes that change state, such as
// 0x50007, cannot affect the next case.
class HardwareIo : public testing::TestWithParam<CodeCase> {
protected:
  HardwareIo() : scope(fakeCapabilities(), richInfo()), detector(scope.installCombiDetect()) {
    // The values set in this constructor are the ones the case table expects, so the two have to
    // be changed together.
    scope.setVerify(std::make_shared<TwinVerify>(scope.getCapabilities()));
    scope.setSamplePositionPeriod(0x0102030405060708);
    scope.setSamplePosition(0x1112131415161718);
    scope.setTriggerCause({.throughBus = true});
    detector.setEnabled(true);
    // Port 3 is the one the SensePort case asks for, and it must read as 1.
    detector.setSensed(3, true);
    // Clearing comes last, so that a call found later was made by io and not by this set-up.
    scope.clearCalls();
  }

  // Count and bytes are compared only for a Done result. The byte just after the value must still
  // be 0xEE; for a code that delivers nothing that is the first byte of the buffer.
  void expectRight(const CodeCase& c, const Answer& answer) {
    EXPECT_EQ(answer.result, c.result);
    if (c.result != kDone)
      return;
    EXPECT_EQ(answer.count, c.outSize == 0 ? 0u : c.out.size());
    EXPECT_EQ(std::vector<uint8_t>(answer.out.begin(), answer.out.begin() + c.out.size()), c.out);
    EXPECT_EQ(answer.out[c.out.size()], 0xEE) << "wrote past the value";
  }

  // The scope must be declared before the detector, because members are initialised in declaration
  // order and the reference is bound to what installCombiDetect returns on this scope.
  FakeHardwareOscilloscope scope;
  FakeCombiDetect& detector;
};

TEST_P(HardwareIo, RightArgumentsDeliverTheValue) {
  const CodeCase& c = GetParam();
  Arguments right{.in = c.in, .outGiven = c.outSize != 0, .countGiven = c.outSize != 0,
                  .capacity = c.outSize};
  expectRight(c, call(scope, c.code, right));
  if (c.scopeCall != nullptr) {
    const auto calls = scope.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.scopeCall), calls.end()) << c.scopeCall;
  }
  if (c.detectorCall != nullptr) {
    EXPECT_EQ(detector.calls().back(), c.detectorCall);
  }
}

TEST_P(HardwareIo, WrongOutputIsRefused) {
  const CodeCase& c = GetParam();
  // The three shapes pass both output pointers, the buffer alone and the count alone, so either
  // pointer by itself is enough for a refusal.
  if (c.outSize == 0) {
    // Nothing due: a given output is the fault, with a right input.
    for (const Arguments& given : {Arguments{.in = c.in, .capacity = 4},
                                   Arguments{.in = c.in, .countGiven = false},
                                   Arguments{.in = c.in, .outGiven = false, .capacity = 4}}) {
      const Answer answer = call(scope, c.code, given);
      EXPECT_EQ(answer.result, kWrongOut);
      EXPECT_EQ(answer.out[0], 0xEE);
    }
    return;
  }
  // One byte too few, no buffer, and no count pointer. For a one-byte value the first shape
  // announces a capacity of 0.
  for (const Arguments& wrong : {Arguments{.in = c.in, .capacity = c.outSize - 1},
                                 Arguments{.in = c.in, .outGiven = false, .capacity = c.outSize},
                                 Arguments{.in = c.in, .countGiven = false, .capacity = c.outSize}}) {
    const Answer answer = call(scope, c.code, wrong);
    EXPECT_EQ(answer.result, c.fault);
    EXPECT_EQ(answer.out[0], 0xEE);
    // A refused call must leave the caller's count as it was. Without a count pointer the
    // comparison could not fail, so it is skipped.
    if (wrong.countGiven) {
      EXPECT_EQ(answer.count, wrong.capacity);
    }
  }
  const Answer larger = call(scope, c.code, {.in = c.in, .capacity = c.outSize + 1});
  if (c.exactCount) {
    EXPECT_EQ(larger.result, c.fault);
  } else {
    expectRight(c, larger);
  }
}

TEST_P(HardwareIo, WrongInputIsRefused) {
  const CodeCase& c = GetParam();
  const bool hasOutput = c.outSize != 0;
  // The output side is always right for the code, so a refusal can only come from the input.
  const auto withInput = [&](std::vector<uint8_t> in, bool inNull) {
    return Arguments{.in = std::move(in), .inNull = inNull, .outGiven = hasOutput,
                     .countGiven = hasOutput, .capacity = c.outSize};
  };
  // One surplus byte: a code without input now gets {9}, and DrivePort gets {5, 2, 9}.
  std::vector<Arguments> wrongs{withInput(concat(c.in, {9}), false)};
  if (!c.in.empty()) {
    // One byte too few. For one-byte inputs nothing remains, so call() passes null with length 0.
    wrongs.push_back(withInput(std::vector<uint8_t>(c.in.begin(), c.in.end() - 1), false));
    wrongs.push_back(withInput(c.in, true));
  }
  for (const Arguments& wrong : wrongs) {
    const Answer answer = call(scope, c.code, wrong);
    if (c.inputExamined) {
      EXPECT_EQ(answer.result, kWrongIn);
      EXPECT_EQ(answer.out[0], 0xEE);
    } else {
      expectRight(c, answer);
    }
  }
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, which
// limits what CodeCase::name may hold.
std::string caseName(const testing::TestParamInfo<CodeCase>& info) { return info.param.name; }

// The entries are positional and follow the member order of CodeCase. Flag inputs other than 0 and
// 1 are deliberate: {5, 2} must reach the detector as drive(5,true), so 2 counts as true, and
// CombineClockOutput checks the same for the scope.
INSTANTIATE_TEST_SUITE_P(
    Hardware, HardwareIo,
    testing::Values(
        CodeCase{"FpgaWords", 20, {}, 4, false, true, kWrongIn, kDone, le32(0x12345678)},
        // Low half 1, high half 2: 1 in the upper half of the value.
        CodeCase{"PcbVersion", 21, {}, 4, false, true, kWrongIn, kDone, le32(65538)},
        CodeCase{"VerifyVersion", 76, {}, 4, false, false, kWrongOut, kDone, le32(8)},
        CodeCase{"VerifyData", 77, {}, 52, false, false, kWrongOut, kDone, [] {
                   // Repeats the sequence TwinVerify puts in its block; size and start value must
                   // match there.
                   std::vector<uint8_t> block(52);
                   std::iota(block.begin(), block.end(), uint8_t{1});
                   return block;
                 }()},
        CodeCase{"VerifyDataSize", 78, {}, 4, false, false, kWrongOut, kDone, le32(52)},
        CodeCase{"VerifyTypeId", 79, {}, 4, false, false, kWrongOut, kDone, le32(4105)},
        CodeCase{"ComponentCount", 0x40003, {}, 4, true, true, kWrongIn, kDone, le32(2)},
        CodeCase{"ComponentVersions", 0x40004, {}, 16, false, true, kWrongIn, kDone,
                 concat(le64(0x0001000200030004), le64(0x0005000600070008))},
        CodeCase{"EwarValue", 0x40005, {}, 1, true, true, kWrongIn, kDone, {7}},
        CodeCase{"EdpsFlag", 0x40009, {}, 1, true, true, kWrongIn, kDone, {1}},
        CodeCase{"AlwaysZero", 0x4000E, {}, 1, true, true, kWrongIn, kDone, {0}},
        CodeCase{"NameSuffix", 0x2000009, {}, 3, false, true, kWrongIn, kDone, {'-', 'X', 'S'}},
        CodeCase{"IsCombinable", 0x50005, {}, 1, true, true, kWrongIn, kDone, {1}},
        CodeCase{"DetectorEnabled", 0x50006, {}, 1, true, true, kWrongIn, kDone, {1}, nullptr,
                 "isEnabled"},
        CodeCase{"SetDetectorEnabled", 0x50007, {0}, 0, false, true, kWrongIn, kDone, {}, nullptr,
                 "setEnabled(false)"},
        CodeCase{"SensePort", 0x50008, {3}, 1, true, true, kWrongIn, kDone, {1}, nullptr,
                 "sense(3)"},
        CodeCase{"DrivePort", 0x50009, {5, 2}, 0, false, true, kWrongIn, kDone, {}, nullptr,
                 "drive(5,true)"},
        CodeCase{"CombineAlone", 0x5000C, {}, 0, false, true, kWrongIn, kDone, {},
                 "setCombineMode(0)"},
        CodeCase{"CombineCabled", 0x50019, {}, 0, false, true, kWrongIn, kDone, {},
                 "setCombineMode(1)"},
        CodeCase{"CombineWireless", 0x5001A, {}, 0, false, true, kWrongIn, kDone, {},
                 "setCombineMode(2)"},
        CodeCase{"CombineSyncOutput", 0x5000E, {1}, 0, false, true, kWrongIn, kDone, {},
                 "setCombineSyncOutput(true)"},
        CodeCase{"CombineClockOutput", 0x50015, {2}, 0, false, true, kWrongIn, kDone, {},
                 "setCombineClockOutput(true)"},
        CodeCase{"CombineTriggerOutput", 0x50016, {0}, 0, false, true, kWrongIn, kDone, {},
                 "setCombineTriggerOutput(false)"},
        CodeCase{"CombineTriggerInput", 0x50017, {1}, 0, false, true, kWrongIn, kDone, {},
                 "setCombineTriggerInput(true)"},
        CodeCase{"SamplePositionPeriod", 0x5000F, {}, 8, true, true, kWrongIn, kDone,
                 le64(0x0102030405060708)},
        CodeCase{"SamplePosition", 0x50010, {}, 8, true, true, kWrongIn, kDone,
                 le64(0x1112131415161718)},
        CodeCase{"SetSamplePosition", 0x50011, le64(0x2122232425262728), 0, false, true,
                 kWrongIn, kDone, {}, "setSamplePosition(2387509390608836392)"},
        CodeCase{"TriggeredThroughBus", 0x50013, {}, 1, true, true, kWrongIn, kDone, {1}}),
    caseName);

// The arguments are right, so the failure comes from the value itself: these two codes report
// Failed and do not deliver a zero. The count keeps the capacity of 4.
TEST(HardwareIoEdges, ZeroWordsAnswerFailedAndTouchNothing) {
  FakeHardwareOscilloscope bare;
  for (const uint32_t code : {20u, 21u}) {
    const Answer answer = call(bare, code, {.capacity = 4});
    EXPECT_EQ(answer.result, kFailed);
    EXPECT_EQ(answer.count, 4u);
    EXPECT_EQ(answer.out[0], 0xEE);
  }
}

TEST(HardwareIoEdges, EmptyListsAndBlocksDeliverNothing) {
  FakeHardwareOscilloscope bare;
  struct Case {
    uint32_t code;
    uint32_t capacity;
  };
  // Base verification without a block, no components, no suffix.
  for (const Case c : {Case{77, 0}, Case{77, 10}, Case{0x40004, 0}, Case{0x2000009, 0}}) {
    // An empty value is a success even at capacity 0. The case with capacity 10 shows that the
    // count is really written, since it has to drop to 0.
    const Answer answer = call(bare, c.code, {.capacity = c.capacity});
    EXPECT_EQ(answer.result, kDone) << c.code;
    EXPECT_EQ(answer.count, 0u) << c.code;
    EXPECT_EQ(answer.out[0], 0xEE) << c.code;
  }
  // The buffer is required even when there is nothing to copy into it.
  EXPECT_EQ(call(bare, 77, {.outGiven = false}).result, kWrongOut);
  // Codes with an exact count refuse both directions: 8 where 4 is due, and 4 where 8 is due.
  EXPECT_EQ(call(bare, 0x40003, {.capacity = 8}).result, kWrongIn);
  EXPECT_EQ(call(bare, 0x5000F, {.capacity = 4}).result, kWrongIn);
  // A zero type id is still delivered as four zero bytes; the other 60 bytes of the 64 stay
  // untouched.
  EXPECT_EQ(call(bare, 79, {.capacity = 4}).out, concat(le32(0), std::vector<uint8_t>(60, 0xEE)));
  EXPECT_EQ(call(bare, 76, {.capacity = 4}).out[0], 3);
}

TEST(HardwareIoEdges, CodesNobodyAnswersAreUnknown) {
  FakeHardwareOscilloscope scope(fakeCapabilities(), richInfo());
  // With a detector installed, an unknown answer cannot be blamed on a missing one.
  scope.installCombiDetect();
  // The codes lie beside and between the answered ones, such as 19 and 22 around 20 and 21, so a
  // range check that is too wide gets caught.
  for (const uint32_t code : {0u, 19u, 22u, 75u, 80u, 0x40002u, 0x40006u, 0x40007u, 0x40008u,
                              0x4000Au, 0x4000Bu, 0x4000Cu, 0x4000Du, 0x4000Fu, 0x5000Au,
                              0x5000Bu, 0x5000Du, 0x50012u, 0x50014u, 0x50018u, 0x5001Bu,
                              0x2000008u, 0xFFFFFFFFu}) {
    EXPECT_EQ(call(scope, code, {.capacity = 8}).result, kUnknown) << std::hex << code;
    // Unknown must win whatever the output arguments look like, so each code is tried with and
    // without them.
    EXPECT_EQ(call(scope, code, {.outGiven = false, .countGiven = false}).result, kUnknown);
  }
}

TEST(HardwareIoEdges, DetectorCodesWithoutADetectorAreUnknown) {
  FakeHardwareOscilloscope scope;
  // This code works without a detector and answers 0; the other detector codes become unknown.
  EXPECT_EQ(call(scope, 0x50005, {.capacity = 1}).out[0], 0);
  EXPECT_EQ(call(scope, 0x50005, {.capacity = 1}).result, kDone);
  EXPECT_EQ(call(scope, 0x50006, {.capacity = 1}).result, kUnknown);
  EXPECT_EQ(call(scope, 0x50007, {.in = {1}, .outGiven = false, .countGiven = false}).result,
            kUnknown);
  EXPECT_EQ(call(scope, 0x50008, {.in = {1}, .capacity = 1}).result, kUnknown);
  EXPECT_EQ(call(scope, 0x50009, {.in = {1, 1}, .outGiven = false, .countGiven = false}).result,
            kUnknown);
  // Argument faults are still told apart.
  EXPECT_EQ(call(scope, 0x50007, {.in = {1, 1}, .outGiven = false, .countGiven = false}).result,
            kWrongIn);
  // The argument shape is judged before the detector is looked for: a surplus output gives
  // WrongOutput, not UnknownCode.
  EXPECT_EQ(call(scope, 0x50007, {.in = {1}, .capacity = 1}).result, kWrongOut);
}

TEST(HardwareIoEdges, ADriverThatThrowsAnswersFailed) {
  class ThrowingScope : public FakeHardwareOscilloscope {
  public:
    // The exception must not leave io; with right arguments the call reaches this override and is
    // answered with Failed.
    uint64_t getSamplePosition() override { throw std::runtime_error("lost"); }
  };
  ThrowingScope scope;
  EXPECT_EQ(call(scope, 0x50010, {.capacity = 8}).result, kFailed);
}

TEST(HardwareIoEdges, AScriptedAnswerComesFirst) {
  FakeHardwareOscilloscope scope;
  // This code is unknown to an unscripted scope, so a Done result can only come from the handler.
  scope.onIo(0x50012, [](const uint8_t*, uint32_t, uint8_t* out, uint32_t* outLength) {
    out[0] = 42;
    *outLength = 1;
    return kDone;
  });
  const Answer answer = call(scope, 0x50012, {.capacity = 1});
  EXPECT_EQ(answer.result, kDone);
  EXPECT_EQ(answer.out[0], 42);
}

}  // namespace
