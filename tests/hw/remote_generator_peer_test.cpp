// The remote generator against the Python peer, which builds generator
// descriptions from the protocol's tables and reads the requests by their
// layouts.

#include "hw/zviss_fixture.h"
#include "network/abstract_hardware_zviss.h"
#include "network/hardware_generator_verify_zviss.h"
#include "network/hardware_generator_zviss.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The same serial stands in the "serial=7" line given to connectWith and in the "parsed open 7 1
// 0" that serveOpen expects; the three must change together.
constexpr uint32_t kGeneratorSerial = 7;

// Writes the bytes in memory order as lower-case hex, two digits each. No bytes give "-", the
// peer's way of writing an empty payload.
std::string hexBytes(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = static_cast<const uint8_t*>(data)[i];
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text.empty() ? "-" : text;
}

// The value's own bytes, so a little-endian host writes uint32_t 4 as "04000000", the order the
// peer's answers use here.
template <typename T>
std::string hexValue(T value) {
  return hexBytes(&value, sizeof value);
}

// The CRC-32 the peer prints for waveforms (zlib's).
std::string crc32Of(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const uint8_t byte : bytes) {
    crc ^= byte;
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in without a branch. For no bytes the loops do not run and the final inversion gives
    // "00000000", the checksum expected of a start without a waveform.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", ~crc);
  return text;
}

// The test thread plays the server through the peer while the library call under test waits on
// another thread. A generator is opened either as a driver, by openHardware, or as a handle of the
// C interface, by openThroughInterface; both go through serveOpen, which answers the requests of
// the opening. Afterwards parsedAnswering handles one request at a time, and restart() gives a
// test a new connection for its next description.
class RemoteGeneratorPeer : public ZvissFixture {
protected:
  void SetUp() override {
    ZvissFixture::SetUp();
    // A skip inside the base's SetUp leaves just that function, so it has to be asked for here
    // before a server is made.
    if (IsSkipped())
      return;
    makeServer();
    connectWith({"serial=7 pid=22 types=2 canopen=2"});
  }

  void TearDown() override {
    // The driver and the handles are let go first, so that the wait for deferred destructions
    // below also covers what they set off, and all of it is over before the base fixture is torn
    // down.
    m_hardware.reset();
    for (const uint32_t handle : m_handles)
      zorvan_hw_object_close(handle);
    if (m_initialised)
      drain();
    AbstractHardwareZVISS::waitForDeferredDestructions();
    ZvissFixture::TearDown();
  }

  // Serves the open request and the description to an open running on
  // another thread, then answers every further request with an empty
  // answer until the open is done.
  template <typename Result>
  Result serveOpen(std::future<Result>& opening, const std::string& options) {
    EXPECT_EQ(peer("instrument"), "accepted");
    // In the peer's words, number 1 is the request code in decimal, number 4 is handed back in the
    // answer and number 5 is the payload in hex. 259 is 0x103, the open, and 1280 is 0x500, the
    // description.
    const std::vector<std::string> open = words(peer("next 20"));
    EXPECT_EQ(open.at(1), "259");
    EXPECT_EQ(peer("parse 0x103 " + open.at(5)), "parsed open 7 1 0");
    peer("respond 0x103 " + open.at(4) + " -");
    const std::vector<std::string> describe = words(peer("next 20"));
    EXPECT_EQ(describe.at(1), "1280");
    EXPECT_EQ(describe.at(5), "-") << "no payload";
    peer("respond 0x500 " + describe.at(4) + " " + build("gendescription " + options));
    m_connectionEnded = false;
    // The open may send more requests once it has the description, and would wait on each of them.
    // The short wait of the peer's "next" lets the loop notice soon that the open has finished.
    while (opening.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      try {
        const std::vector<std::string> request = words(peer("next 0.05"));
        if (request.at(0) == "msg")
          peer("respond " + request.at(1) + " " + request.at(4) + " -");
      } catch (const std::exception&) {
        // A failed open lets its connection go.
        m_connectionEnded = true;
        // Leaving the loop is enough here: get() below still waits for the open's own result.
        break;
      }
    }
    return opening.get();
  }

  std::shared_ptr<HardwareGeneratorZVISS> openHardware(const std::string& options) {
    // The open blocks until its requests are answered, and this thread is the one answering them,
    // so it must run on another. The result is null when the open gives no generator or one of
    // another driver class.
    auto opening = std::async(std::launch::async, [this] {
      return std::dynamic_pointer_cast<HardwareGeneratorZVISS>(
          m_server->openGenerator(kGeneratorSerial));
    });
    m_hardware = serveOpen(opening, options);
    return m_hardware;
  }

  uint32_t openThroughInterface(const std::string& options) {
    const uint32_t itemHandle = item(kGeneratorSerial);
    // The item's handle is kept before the open is tried, so it is closed even if the open fails.
    // A generator handle of 0 means failure and is not kept.
    m_handles.push_back(itemHandle);
    auto opening = std::async(std::launch::async, [itemHandle] {
      return zorvan_hw_devicelistitem_open_generator(itemHandle);
    });
    const uint32_t handle = serveOpen(opening, options);
    if (handle != 0)
      m_handles.push_back(handle);
    return handle;
  }

  // The peer ends its connections first: a closing generator stops its
  // instrument, which must not wait for an answer nobody sends.
  void restart() {
    peer("reset");
    m_hardware.reset();
    for (const uint32_t handle : m_handles)
      zorvan_hw_object_close(handle);
    // Cleared so that TearDown does not close the same handles a second time.
    m_handles.clear();
    ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
    drain();
    connectWith({"serial=7 pid=22 types=2 canopen=2"});
  }

  // Runs a call that sends one request and answers it with the bytes: the
  // request as the peer parses it.
  template <typename Call>
  std::string parsedAnswering(Call call, const std::string& answer = "-") {
    // The call runs while the fixture answers it. With the default "-" the answer is a success
    // without payload, which suits the setters and shows what a verification makes of an empty
    // answer.
    std::string parsed;
    answered([&] { call(); }, answer, &parsed);
    return parsed;
  }

  std::shared_ptr<HardwareGeneratorZVISS> m_hardware;
  std::vector<uint32_t> m_handles;
  bool m_connectionEnded = false;
};

// The doubles all differ from each other, so two fields exchanged on the wire would change the
// peer's text. outputInvert keeps its default, which the peer prints as 0.
GeneratorSettings someSettings() {
  GeneratorSettings s;
  s.burstCount = 3;
  s.burstSampleCount = 17;
  s.burstSegmentCount = 2;
  s.mode = 1;
  s.outputEnable = true;
  s.signalType = 4;
  s.amplitude = 2.5;
  s.amplitudeAutoRanging = true;
  // This is 2^32 + 2. The start has 32 bits for the index, so the peer is expected to read 2.
  s.amplitudeRangeIndex = 0x100000002ull;
  s.frequency = {1000.0, 8e6};
  s.frequencyMode = 0;
  s.offset = -0.5;
  s.phase = 0.25;
  s.symmetry = 0.75;
  s.width = 1e-4;
  s.leadingEdgeTime = 2e-8;
  s.trailingEdgeTime = 3e-8;
  // Three samples of 16 bits are the six bytes of data below; changing one without the other
  // changes what a waveform request may send.
  s.dataLength = 3;
  s.data = {1, 2, 3, 4, 5, 6};
  return s;
}

TEST_F(RemoteGeneratorPeer, TheStartCarriesTheSettingsBlockAndOneSettingPerTriggerDescriptor) {
  ASSERT_TRUE(openHardware("inputs=0 outputs=0"));
  GeneratorSettings settings = someSettings();
  // The %s stands for the signal type, the one field that differs between the first two starts;
  // expected() puts in the type and, before the fields, the payload size and the waveform's byte
  // count.
  const std::string fields =
      "3 1 1 %s 2.5 1 2 1000.0 0 -0.5 0.25 0.75 3 0.0001 2e-08 3e-08 17 2 ";
  const auto expected = [&](const char* size, const char* type) {
    std::string text = std::string("start ") + size + " " + fields;
    text.replace(text.find("%s"), 2, type);
    return text;
  };
  // A waveform is held, but only the arbitrary type sends it.
  EXPECT_EQ(parsedAnswering([&] { m_hardware->start(settings); }),
            expected("109 0", "4") + crc32Of({}));
  // With the arbitrary type the six bytes held follow the block: 109 + 6 = 115.
  settings.signalType = 5;
  EXPECT_EQ(parsedAnswering([&] { m_hardware->start(settings); }),
            expected("115 6", "5") + crc32Of(settings.data));
  restart();

  // Nones travel as 255; one setting per descriptor follows the block.
  ASSERT_TRUE(openHardware("inputs=1 outputs=2"));
  // Mode 12, signal type 7, frequency mode 2, input kind 15 and output event 6 are all expected as
  // "none", while output event 3 stays 3.
  GeneratorSettings none = someSettings();
  none.mode = 12;
  none.signalType = 7;
  none.frequencyMode = 2;
  none.triggerInputs = {{true, 15}};
  none.triggerOutputs = {{false, 6}, {true, 3}};
  const std::string parsed = parsedAnswering([&] { m_hardware->start(none); });
  EXPECT_EQ(parsed.substr(0, parsed.find(" 2.5 ")), "start 109 0 3 none 1 none");
  // Without a frequency mode neither entry of the frequency pair applies, and the field travels as
  // 0.0.
  EXPECT_NE(parsed.find(" 0.0 none -0.5 "), std::string::npos) << parsed;
  EXPECT_TRUE(parsed.ends_with(" 00000000 t:1:none t:0:none t:1:3")) << parsed;
}

TEST_F(RemoteGeneratorPeer, SettingsRequestsAndTheTwinsQuestionsFollowTheirLayouts) {
  // This description names the twin's own type and version, so each verification below becomes a
  // request the peer can parse.
  ASSERT_TRUE(openHardware("verify=8195:5:0"));
  auto& hw = *m_hardware;
  GeneratorSettings settings = someSettings();
  // The mode picks the entry of the frequency pair: mode 1 sends 8e6, not the 1000.0 of mode 0.
  settings.frequencyMode = 1;
  EXPECT_EQ(parsedAnswering([&] { hw.setFrequency(settings); }), "frequency 1 8000000.0");
  EXPECT_EQ(parsedAnswering([&] { hw.setAmplitude(settings); }), "amplitude 2.5");
  EXPECT_EQ(parsedAnswering([&] { hw.setOutputInvert(settings); }), "invert 0");
  EXPECT_EQ(parsedAnswering([&] { hw.setSignalType(settings); }), "type 4");
  EXPECT_EQ(parsedAnswering([&] { hw.setLeadingEdgeTime(settings); }), "leading 2e-08");
  settings.dataLength = 2;  // two 16-bit samples of the six bytes held
  EXPECT_EQ(parsedAnswering([&] { hw.setData(settings); }), "data 4 " + crc32Of({1, 2, 3, 4}));

  // A cast to a reference throws when the driver holds a rebuilt verifier instead of the twin, so
  // the test ends here and does not go on with a null pointer.
  auto& twin = dynamic_cast<HardwareGeneratorVerifyZVISS&>(*hw.getVerify());
  ASSERT_TRUE(twin.hasConnection()) << "the factory's twin got the connection";
  double answer = 0;
  // The 10 in the request is no argument of the call, and the last two arguments change places: 64
  // and 1e3 arrive as "1000.0 64".
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifyBurstSegmentCount(9, 5, 1, 64, 1e3); },
                     hexValue(uint64_t{8})),
            "vsegments 9 10 5 1 1000.0 64");
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifyLeadingEdgeTime(1, 1e-6, 1e3, 0.5, 1e-3, 2e-6); },
                     hexValue(5e-7)),
            "vleading 1e-06 1 1000.0 0.5 0.001 2e-06");
  EXPECT_EQ(answer, 5e-7);
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifyTrailingEdgeTime(7, 3e-6, 1e3, 0.5, 0, 4e-6); }),
            "vtrailing 3e-06 none 1000.0 0.5 0.0 4e-06");
  EXPECT_EQ(answer, 0.0) << "an empty answer gives the default";
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifyAmplitude(2, true, 0x100000003ull, true, 1.5,
                                                          -0.25); }, hexValue(1.0)),
            "vamplitude 1.5 2 1 3 -0.25 1");
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifyFrequency(2, 5, 4096, 1e3, 0); }),
            "vfrequency 1000.0 none 5 4096 0.0");
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifyOffset(0, false, 0.5, 2.0); }),
            "voffset 0.5 0 2.0 0");
  // Two bytes are too short for a double, so the symmetry's default of 0.5 is expected, as it
  // would be for an empty answer.
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifySymmetry(1, 0.9); }, "0000"), "vsymmetry 0.9 1");
  EXPECT_EQ(answer, 0.5);
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifyWidth(4, 1e-3, 1e3); }), "vwidth 0.001 4 1000.0");
  EXPECT_EQ(answer, 0.000001);
  EXPECT_EQ(parsedAnswering([&] { answer = twin.verifyPhase(3, 0.5); }), "vphase 0.5 3");
  uint64_t length = 0;
  EXPECT_EQ(parsedAnswering([&] { length = twin.verifyDataLength(100, 5); }, hexValue(uint64_t{64})),
            "vlength 100 5");
  EXPECT_EQ(length, 64u);
}

// The generator keeps no object I/O of its own: every code goes to the
// server, also those the hardware base would answer from a description that
// never fills them.
TEST_F(RemoteGeneratorPeer, EveryObjectIoCodeGoesToTheServer) {
  ASSERT_TRUE(openHardware(""));
  auto& hw = *m_hardware;
  const uint32_t codes[] = {20, 21, 76, 77, 78, 79, 0x40003, 0x4000E, 0x2000009, 0x60001};
  for (const uint32_t code : codes) {
    uint32_t value = 0;
    uint32_t length = sizeof value;
    // Starts at 9 so that the 0 checked below must come from the call.
    uint32_t result = 9;
    char expected[64];
    std::snprintf(expected, sizeof expected, "call %#x - 4", code);
    // The request carries no input, written "-", and the 4 bytes there is room for. The answer is
    // a length of 4 followed by the value, so code 20 is sent as "call 0x14 - 4" and answered with
    // "0400000015000000".
    EXPECT_EQ(parsedAnswering([&] { result = hw.io(code, nullptr, 0, reinterpret_cast<uint8_t*>(&value),
                                            &length); },
                       hexValue(uint32_t{4}) + hexValue(code + 1)),
              expected);
    EXPECT_EQ(result, 0u) << code;
    EXPECT_EQ(value, code + 1) << code << ": the server's answer";
  }
}

TEST_F(RemoteGeneratorPeer, StatusMasksAndServerEvents) {
  ASSERT_TRUE(openHardware(""));
  auto& hw = *m_hardware;
  struct Case {
    std::string answer;
    uint32_t status;
  };
  // The masks are little-endian: 6 gives status 1, 8 gives 3 and 1 gives 0. The other values give
  // 4, and so do answers that are not four bytes long, even "01", whose one byte would read as 1.
  const Case cases[] = {{"06000000", 1}, {"08000000", 3}, {"04000000", 4}, {"03000000", 4},
                        {"10000000", 4}, {"00000000", 4}, {"0100000000", 4}, {"01", 4},
                        {"01000000", 0}};
  for (const Case& c : cases) {
    uint32_t status = 99;
    EXPECT_EQ(parsedAnswering([&] { status = hw.getStatus(); }, c.answer), "status");
    EXPECT_EQ(status, c.status) << c.answer;
  }
}

TEST_F(RemoteGeneratorPeer, AWaveformIsSentWholeOrRefusedNeverCut) {
  ASSERT_TRUE(openHardware("datamax=65536"));
  GeneratorSettings settings = someSettings();
  settings.signalType = 5;
  // The largest waveform the description allows travels whole.
  settings.dataLength = 65536;
  settings.data.resize(2 * 65536);
  // 7 * i alone repeats every 256 bytes, so two exchanged blocks of that size would leave the
  // checksum as it was. Adding i / 256 shifts each block: byte 0 is 0 while byte 256 is 1.
  for (size_t i = 0; i < settings.data.size(); ++i)
    settings.data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  EXPECT_EQ(parsedAnswering([&] { m_hardware->setData(settings); }),
            "data 131072 " + crc32Of(settings.data));
  const std::string start = parsedAnswering([&] { m_hardware->start(settings); });
  // 131181 is the block of 109 bytes plus 131072 bytes of waveform. The 18 characters compared end
  // before the last digit of the byte count.
  EXPECT_EQ(start.substr(0, 18), "start 131181 13107") << start.substr(0, 40);
  EXPECT_EQ(start.substr(start.size() - 8), crc32Of(settings.data));
  // A length whose byte count wraps in 32 bits, or exceeds the bytes held,
  // is refused before anything is sent.
  settings.data.assign(4, 0);
  // Twice 0x80000001 is 2^32 + 2, which in 32 bits is 2 and would seem to fit the 4 bytes held.
  // Three samples need 6 bytes, and the largest length wraps even in 64 bits.
  for (const uint64_t length : {uint64_t{0x80000001}, uint64_t{3}, std::numeric_limits<uint64_t>::max()}) {
    settings.dataLength = length;
    EXPECT_THROW(m_hardware->setData(settings), std::length_error) << length;
  }
  EXPECT_EQ(peer("next 0.2"), "none");
  // Above the network library's message limit: refused here, before the
  // bytes held are looked at.
  settings.dataLength = ZORVAN_NW_MESSAGE_MAX_DATA_SIZE / 2 + 1;
  // Just 4 bytes are held, so this length breaks both rules and both throw the same type. The text
  // tells which check came first, hence the catch in place of EXPECT_THROW.
  try {
    HardwareGeneratorZVISS::dataPayload(settings, m_hardware->getCapabilities());
    ADD_FAILURE() << "a waveform above the message limit was accepted";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "The waveform does not fit one message");
  }
}

TEST_F(RemoteGeneratorPeer, DescriptionsAreReadBackThroughTheCInterface) {
  struct Case {
    const char* options;
    // A plain function pointer, so the checks below cannot capture; all they need comes in as the
    // handle and the record.
    void (*check)(uint32_t handle, const GeneratorCapabilities& record);
  };
  const Case cases[] = {
      {"lists=3",
       [](uint32_t, const GeneratorCapabilities& c) {
         // With three entries in each list, types 0 to 2 are filled, with 1e6, 2e6 and 3e6 as the
         // first mode's maxima, and the other four types stay 0.
         for (size_t t = 0; t < 7; ++t) {
           EXPECT_EQ(c.frequencyModes[t], t < 3 ? 3u : 0u) << t;
           EXPECT_EQ(c.frequencyMax[0][t], t < 3 ? 1e6 * double(t + 1) : 0.0) << t;
           EXPECT_EQ(c.frequencyMax[1][t], t < 3 ? 2e8 + double(t) : 0.0) << t;
         }
         EXPECT_EQ(c.frequencyMin[1], 1.0) << "the reader moved past each list";
         EXPECT_EQ(c.phaseSignalTypes, 0x1Fu);
       }},
      {"lists=9",
       [](uint32_t, const GeneratorCapabilities& c) {
         // The record has room for seven types, so the seventh is the last one stored from lists
         // of nine.
         EXPECT_EQ(c.frequencyModes[6], 3u);
         EXPECT_EQ(c.frequencyMax[1][6], 2e8 + 6);
         EXPECT_EQ(c.offsetMax, 12.0) << "the two extra entries were passed over";
         EXPECT_EQ(c.burstSampleCountMax, 1u << 20);
       }},
      {"raw=0x10 connector=8",
       [](uint32_t h, const GeneratorCapabilities& c) {
         EXPECT_EQ(c.dataRawType, 5u);
         EXPECT_EQ(c.connectorType, 1u);
         EXPECT_EQ(zorvan_hw_generator_get_connector_type(h), 1u);
       }},
      {"raw=3 connector=1",
       [](uint32_t, const GeneratorCapabilities& c) {
         EXPECT_EQ(c.dataRawType, 0u);
         EXPECT_EQ(c.connectorType, 1u);
       }},
      {"raw=1024 inputs=2 outputs=1",
       [](uint32_t h, const GeneratorCapabilities& c) {
         EXPECT_EQ(c.dataRawType, 0u);
         ASSERT_EQ(c.triggerInputs.size(), 2u);
         EXPECT_EQ(c.triggerInputs[1].name, "GIN 2");
         EXPECT_EQ(c.triggerOutputs.at(0).events, 5u);
         EXPECT_EQ(zorvan_hw_device_trigger_get_input_count(h), 2u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const uint32_t handle = openThroughInterface(c.options);
    ASSERT_NE(handle, 0u) << zorvan_hw_get_last_status_str();
    EXPECT_EQ(zorvan_hw_generator_get_impedance(handle), 50.0);
    EXPECT_EQ(zorvan_hw_generator_get_resolution(handle), 14u);
    if (std::string(c.options) == "lists=3") {
      // Entries past the list's end stay 0: no frequency mode there.
      for (uint32_t t = 0; t < 6; ++t)
        EXPECT_EQ(zorvan_hw_generator_get_frequency_modes_ex(handle, 1u << t) != 0, t < 3) << t;
      // Type bit 1 is the second entry of the list, so its maximum is 1e6 * 2.
      double low = 0;
      double high = 0;
      zorvan_hw_generator_get_frequency_min_max_ex(handle, 1, 1u << 1, &low, &high);
      EXPECT_EQ(high, 2e6);
    }
    // The driver itself, on a second instrument connection.
    const auto hardware = openHardware(c.options);
    ASSERT_TRUE(hardware);
    c.check(handle, hardware->getCapabilities());
    restart();
  }
}

// The option holds a type, a version and a third number. A type and version the library can
// rebuild keep their type id, as 8193:8 does; 8193:9 and the unknown 4100 fall back to the twin,
// 8195. Where the third number is not 0 the open is expected to fail, even for 8193:8.
TEST_F(RemoteGeneratorPeer, TheVerifierIsRebuiltWhereItCanBeAndTheTwinOtherwise) {
  struct Case {
    const char* verify;
    bool opens;
    uint32_t typeId;
  };
  const Case cases[] = {{"8193:8:0", true, 8193}, {"8193:9:0", true, 8195},
                        {"8194:8:0", true, 8194}, {"4100:7:0", true, 8195},
                        {"8195:5:0", true, 8195}, {"8195:6:0", true, 8195},
                        {"8193:8:1", false, 0},   {"8195:5:1", false, 0},
                        {"8192:5:0", true, 8192}, {"8192:6:0", true, 8195},
                        {"8192:5:2", false, 0},   {"4104:5:0", true, 8195}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verify);
    const auto hardware = openHardware(std::string("verify=") + c.verify);
    ASSERT_EQ(static_cast<bool>(hardware), c.opens);
    if (hardware) {
      EXPECT_EQ(hardware->getVerify()->getTypeId(), c.typeId);
      if (auto* twin = dynamic_cast<HardwareGeneratorVerifyZVISS*>(hardware->getVerify().get())) {
        EXPECT_TRUE(twin->hasConnection());
      }
    } else {
      // The end of the connection can show in two places: serveOpen may have met it while polling,
      // or the peer reports it when asked now.
      EXPECT_TRUE(m_connectionEnded || peer("closed 5") == "eof") << "the connection was let go";
    }
    restart();
  }
}

}  // namespace
