// Both combining-bus detectors at register level: each case runs one script
// of chip settings and detector operations against the real detector on a
// chip of registers, and against an independent register model in Python;
// the register transcripts and the answers must agree line by line.
#include "devices/abstract_hardware_oscilloscope.h"
#include "hw/cabled_usb_world.h"
#include "hw/fakes/register_chip_fx.h"
#include "library/library_context.h"
#include "list/abstract_device_list_item.h"
#include "list/device_list.h"
#include "support/child_process.h"
#include "support/python.h"
#include "usb/kxc/combi_detect_qmb_kxc.h"
#include "usb/kxf/combi_detect_qmb_kxf.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Plays each script through two independent paths and compares the resulting lines. runOnDetector
// reads a script line by line, applies chip settings to the fake chip and passes other words to
// ScriptedDetector, which calls the detector of the chosen family; the chip's transcript and then
// the answer are appended after each line. modelTranscripts sends the whole script table to the
// Python model and splits what it prints by case name. The combine-mode test stands apart: it
// reaches the two drivers through the device list and checks the simulated bus lines after every
// mode change.
struct DetectorScript {
  const char* name;
  const char* script;
};

// The detector of either family behind one set of operations.
class ScriptedDetector {
public:
  // Builds only the chip. The detector waits for the "new" operation, so a script can first set
  // registers or arrange failures that the detector's constructor will meet.
  explicit ScriptedDetector(bool kxf)
      : kxf(kxf),
        chip(std::make_shared<RegisterChipFX>(
          kxf ? RegisterChipFX::Layout{CombiDetectQMBKXF::device, 22, 22, 24, false}
              : RegisterChipFX::Layout{CombiDetectQMBKXC::expanderAddress, 0, 2, 6, true})) {}

  // The answer of an operation, "" for none.
  std::string run(const std::string& op, const std::vector<uint32_t>& a) {
    // May run again on the same chip. The new detector is fully built before it replaces the old
    // one, so if its constructor throws, the pointer keeps its earlier value.
    if (op == "new") {
      try {
        if (kxf)
          f = std::make_unique<CombiDetectQMBKXF>(chip);
        else
          c = std::make_unique<CombiDetectQMBKXC>(chip);
        return "";
      } catch (const std::exception&) {
        // The exception becomes an ordinary answer, so a refused construction appears as "= new
        // throws" and is compared with the model like any other line.
        return "throws";
      }
    }
    // Needs an earlier successful "new", since only the pointer of the chip's own family is ever
    // filled. The cast gives both branches of the conditional the common base type.
    AbstractCombiDetect& d = kxf ? static_cast<AbstractCombiDetect&>(*f) : *c;
    const auto bit = [](bool b) { return std::string(b ? "1" : "0"); };
    // Four hex digits with leading zeros, so 0x42 reads "0042"; the model has to print words in
    // the same form.
    const auto word = [](uint16_t v) { return fmt::format("{:04x}", v); };
    if (op == "sense")
      return bit(d.sense(a[0]));
    // The comma runs the call, drops any result and returns an empty answer. Such operations are
    // therefore judged by their register traffic alone.
    if (op == "drive")
      return d.drive(a[0], a[1] != 0), "";
    if (op == "enable")
      return d.setEnabled(a[0] != 0), "";
    if (op == "isenabled")
      return bit(d.isEnabled());
    if (op == "busline")
      return kxf ? f->setBusLine(a[0], a[1] != 0) : c->setBusLine(a[0], a[1] != 0), "";
    if (op == "getbusline")
      return bit(kxf ? f->getBusLine(a[0]) : c->getBusLine(a[0]));
    if (op == "clockline")
      return kxf ? f->setClockLine(a[0] != 0) : c->setClockLine(a[0] != 0), "";
    // This operation, the two "active" queries and "readinput" go straight to c, so scripts may
    // use them only after "chip kxc". In the same way "readconfig" and "readoutput" need "chip
    // kxf".
    if (op == "masterline")
      return c->setMasterLine(a[0] != 0), "";
    if (op == "clockactive")
      return bit(c->isClockLineActive());
    if (op == "masteractive")
      return bit(c->isMasterLineActive());
    if (op == "portstatus")
      return bit(kxf ? f->readPortStatus(a[0]) : c->readPortStatus(a[0]));
    if (op == "readinput")
      return word(c->readInput());
    if (op == "readconfig")
      return word(f->readConfiguration());
    if (op == "readoutput")
      return word(f->readOutput());
    if (op == "writeconfig") {
      const auto v = static_cast<uint16_t>(a[0]);
      return kxf ? f->writeConfiguration(v) : c->writeConfiguration(v), "";
    }
    if (op == "writeoutput") {
      const auto v = static_cast<uint16_t>(a[0]);
      return kxf ? f->writeOutput(v) : c->writeOutput(v), "";
    }
    if (op == "caches")
      return kxf ? word(f->getConfigurationCache()) + " " + word(f->getOutputCache())
                 : word(c->getConfigurationCache()) + " " + word(c->getOutputCache());
    // A misspelt operation ends the test with an exception instead of passing as a line without an
    // answer.
    throw std::invalid_argument("unknown operation " + op);
  }

  bool kxf;
  std::shared_ptr<RegisterChipFX> chip;
  // Both are null until "new" succeeds, and after that only the one selected by kxf is set.
  std::unique_ptr<CombiDetectQMBKXF> f;
  std::unique_ptr<CombiDetectQMBKXC> c;
};

// A script must begin with a "chip" line, because every other operation uses the detector object
// which that line creates.
std::vector<std::string> runOnDetector(const std::string& script) {
  std::unique_ptr<ScriptedDetector> detector;
  std::vector<std::string> out;
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string op;
    if (!(words >> op))
      continue;
    std::vector<uint32_t> a;
    std::string w;
    // Base 0 lets scripts mix decimal and hex: "set 24 0xffff" gives 24 and 65535. The word after
    // "chip" is a family name that stoul would reject, so a 0 takes its place and the name is
    // looked up in the whole line.
    while (words >> w)
      a.push_back(op == "chip" ? 0 : static_cast<uint32_t>(std::stoul(w, nullptr, 0)));
    if (op == "chip") {
      // Replaces the chip together with its detector, so a second "chip" line in a script starts
      // afresh, with no registers, pins or failures carried over.
      detector = std::make_unique<ScriptedDetector>(line.find("kxf") != std::string::npos);
      continue;
    }
    RegisterChipFX& chip = *detector->chip;
    std::string answer;
    if (op == "set")
      chip.setRegister(static_cast<uint8_t>(a[0]), static_cast<uint16_t>(a[1]));
    else if (op == "pins")
      chip.setPins(static_cast<uint16_t>(a[0]));
    else if (op == "failwrite")
      chip.failWrite(a[0]);
    else if (op == "failreads")
      chip.failReads(static_cast<uint8_t>(a[0]), a[1] != 0);
    else if (op == "silent")
      chip.setSilent(a[0] != 0);
    else
      answer = detector->run(op, a);
    // Register traffic comes before the answer, which fixes the order the model must print. An
    // "isenabled" that yields 1 adds its transcript lines, if there are any, and then "= isenabled
    // 1".
    for (std::string& t : chip.takeTranscript())
      out.push_back(std::move(t));
    if (!answer.empty())
      out.push_back("= " + op + " " + answer);
  }
  return out;
}

// Declared ahead of the table because modelTranscripts needs it. The array's bound is still
// unknown here, so the count has to be a separate constant.
extern const DetectorScript kDetectorScripts[];
extern const size_t kDetectorScriptCount;

// The model's answers for every case, from one Python run: "case <name>"
// starts each case's lines.
const std::map<std::string, std::vector<std::string>>& modelTranscripts() {
  // A function-local static, so Python starts when the first case asks for its transcript, and
  // later cases reuse the map.
  static const auto transcripts = [] {
    std::string scripts;
    // The scripts do not end in a newline. Without the one added here, the next "case" header
    // would run into the last operation of the script before it.
    for (size_t i = 0; i < kDetectorScriptCount; ++i)
      scripts += std::string("case ") + kDetectorScripts[i].name + "\n" +
                 kDetectorScripts[i].script + "\n";
    std::ifstream file(testDataPath("hw/combi_detect_register_model.py"));
    std::stringstream text;
    text << file.rdbuf();
    std::istringstream printed(runPython(text.str(), scripts));
    std::map<std::string, std::vector<std::string>> byCase;
    std::string line;
    std::vector<std::string>* current = nullptr;
    while (std::getline(printed, line)) {
      // "case KxfLines" selects the key "KxfLines", and the lines that follow are collected under
      // it. The pointer stays valid as further cases are added, because std::map does not move its
      // elements.
      if (line.rfind("case ", 0) == 0)
        current = &byCase[line.substr(5)];
      else if (!line.empty() && current != nullptr)
        current->push_back(line);
    }
    return byCase;
  }();
  return transcripts;
}

class CombiDetectRegisterTest : public testing::TestWithParam<DetectorScript> {};

TEST_P(CombiDetectRegisterTest, TranscriptMatchesTheRegisterModel) {
  const auto& all = modelTranscripts();
  const auto expected = all.find(GetParam().name);
  ASSERT_NE(expected, all.end());
  // A header alone already creates an entry, so a case for which the model printed nothing is
  // caught here and cannot match an equally empty detector run.
  ASSERT_FALSE(expected->second.empty());
  EXPECT_EQ(runOnDetector(GetParam().script), expected->second);
}

// Each name serves as the model's map key and as the gtest name, so it must be unique and made of
// letters and digits. Two rows with one name would have their model lines joined under a single
// key.
const DetectorScript kDetectorScripts[] = {
  {"KxfConstructionMasks", R"(chip kxf
set 24 0xffff
set 22 0x1234
new
caches
isenabled
getbusline 0
getbusline 1
chip kxf
set 24 0x3808
set 22 0x08c0
new
caches)"},
  {"KxcConstructionMasks", R"(chip kxc
set 6 0xffff
set 2 0x1234
set 4 0xffff
new
caches
isenabled
clockactive
masteractive
getbusline 2
chip kxc
set 6 0x0c00
set 2 0x0042
new
caches)"},
  {"KxfPortsOutOfRangeTouchNothing", R"(chip kxf
new
sense 2
drive 5 1
busline 2 1
getbusline 2
portstatus 2)"},
  {"KxcPortsAndLinesOutOfRangeTouchNothing", R"(chip kxc
new
sense 2
drive 5 1
busline 3 1
getbusline 3
portstatus 2)"},
  {"KxfDriveTwiceWritesOnce", R"(chip kxf
new
drive 0 1
drive 0 1
drive 0 0
drive 1 1
caches)"},
  {"KxcDriveTwiceWritesOnce", R"(chip kxc
new
drive 0 1
drive 0 1
drive 0 0
caches)"},
  {"KxfSenseFollowsThePins", R"(chip kxf
new
pins 0x0010
sense 1
sense 0
drive 0 1
pins 0x0020
sense 0
portstatus 0
pins 0x0080
portstatus 0
portstatus 1)"},
  {"KxcSenseFollowsThePins", R"(chip kxc
new
pins 0x0100
sense 0
sense 1
pins 0x0c00
portstatus 0
portstatus 1
readinput)"},
  {"KxfEnableAnswersFromTheCache", R"(chip kxf
new
enable 1
isenabled
set 22 0x0008
isenabled
enable 0
isenabled)"},
  {"KxcEnableSetsBothBits", R"(chip kxc
new
enable 1
isenabled
enable 0
isenabled)"},
  {"KxfSilentChipSensesLow", R"(chip kxf
silent 1
new
caches
sense 0
sense 1
readconfig
readoutput
portstatus 0)"},
  {"KxcUnreadableConfigurationThrows", R"(chip kxc
failreads 6 1
new)"},
  {"KxcFailedPolarityWriteThrows", R"(chip kxc
failwrite 0
new)"},
  {"KxcFailedSetUpWritesAreSwallowed", R"(chip kxc
set 6 0xffff
failwrite 1
new
caches
set 2 0x1234
failwrite 2
new
caches)"},
  {"FailedWriteRetriesTheSameRequest", R"(chip kxf
new
failwrite 0
enable 1
isenabled
enable 1
isenabled
failwrite 0
busline 0 0
getbusline 0
busline 0 0
getbusline 0)"},
  {"KxfLines", R"(chip kxf
new
busline 1 0
getbusline 1
busline 1 1
getbusline 1
clockline 1
clockline 0
writeconfig 0x1234
writeoutput 0x4321
caches)"},
  {"KxcLines", R"(chip kxc
new
clockline 1
clockactive
masterline 1
masteractive
busline 0 0
busline 1 0
busline 2 0
getbusline 1
masterline 0
writeconfig 0x0f00
writeoutput 0x00ff
caches)"},
  {"FailedReadsAnswerFalseAndZero", R"(chip kxc
new
pins 0x0f00
failreads 0 1
sense 0
portstatus 0
readinput
failreads 0 0
portstatus 1)"},
};

const size_t kDetectorScriptCount = std::size(kDetectorScripts);

// The drivers' combine-mode setters on simulated pin chips: bus line 1 is
// driven (its active-low pin register bit cleared) in every mode but the
// wireless one, which releases it; bus line 0 is left as it was.
TEST(CombineModeBusLine, BothDriversDriveBusLine1UnlessTheModeIsWireless) {
  CabledUsbWorld world;
  const size_t kxf = world.addKxf("kxf_canonical");
  const size_t kxc = world.addKxc("device_data_kxc");
  // Both instruments must be listed before the lookups by serial number below can find them.
  ASSERT_EQ(world.listUntil(2), 2u);
  struct Member {
    size_t instrument;
    uint32_t serial;
  };
  struct Step {
    uint32_t mode;
    bool busLine1Driven;
  };
  // Mode 2 is entered from both 1 and 0 and left for both 0 and 1, so releasing and driving the
  // line again are checked from either neighbour.
  constexpr Step kSteps[] = {{1, true}, {2, false}, {0, true}, {2, false}, {1, true}, {0, true}};
  for (const Member member : {Member{kxf, 52001}, Member{kxc, 27182}}) {
    const auto item = get_library_context()->getDeviceList().getBySerialNumber(member.serial);
    ASSERT_NE(item, nullptr) << member.serial;
    const auto& scope = item->getOscilloscopeHardware();
    ASSERT_NE(scope, nullptr) << member.serial;
    const bool busLine0 = world.cables.lines(member.instrument).busLines.at(0);
    for (const Step& step : kSteps) {
      scope->setCombineMode(step.mode);
      const auto lines = world.cables.lines(member.instrument);
      ASSERT_GE(lines.busLines.size(), 2u);
      EXPECT_EQ(lines.busLines[1], step.busLine1Driven)
        << member.serial << " mode " << step.mode;
      EXPECT_EQ(lines.busLines[0], busLine0) << member.serial << " mode " << step.mode;
    }
  }
}

// Has to follow the table's definition, because ValuesIn takes the number of rows from the
// complete array type.
INSTANTIATE_TEST_SUITE_P(Scripts, CombiDetectRegisterTest, testing::ValuesIn(kDetectorScripts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
