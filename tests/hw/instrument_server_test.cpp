/*
 * Checks a simulated instrument server from the client's side, first as an object in this process
 * and then as a child program. In the fixture tests m_simulated listens on a port the system
 * picks, makeServer() points m_server at that port, and once connected the device list and object
 * I/O are compared with what the simulated server was told. Controls act on m_simulated while the
 * effects are read through m_server, list() and item(), so later changes are awaited with
 * eventually(). The program tests exchange text lines with the child and judge its output and exit
 * status.
 */
#include "hw/zviss_fixture.h"
#include "instrument_server.h"
#include "support/child_process.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Zorvan::Simulators::InstrumentServer;

namespace {

class SimulatedInstrumentServer : public ZvissFixture {
protected:
  // The client goes before the simulated server it is connected to, and both go before the
  // fixture's own teardown. Resetting a pointer that a test never filled does nothing.
  void TearDown() override {
    m_server.reset();
    m_simulated.reset();
    ZvissFixture::TearDown();
  }

  // Every model of the demo catalogue.
  static std::vector<zorvan_hw_demo_info> catalogue() {
    std::vector<zorvan_hw_demo_info> models;
    // The array has no count; an entry with product id 0 ends it and is not copied.
    for (const zorvan_hw_demo_info* info = zorvan_hw_devicelist_get_demo_device_info();
         info->product_id != 0; ++info)
      models.push_back(*info);
    return models;
  }

  // The buffer starts zeroed, so a call that writes nothing gives an empty name rather than stray
  // bytes.
  static std::string nameOf(uint32_t handle) {
    char name[64] = {};
    zorvan_hw_devicelistitem_get_name(handle, name, sizeof name);
    return name;
  }

  // Null until a test creates it; the test that runs the server as a program leaves it null.
  std::unique_ptr<InstrumentServer> m_simulated;
};

TEST_F(SimulatedInstrumentServer, SharesItsDemoInstrumentsAndFollowsItsControls) {
  // Port 0 lets the system choose a free port, so the client must be given the one that port()
  // reports.
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  std::vector<uint32_t> serials;
  const std::vector<zorvan_hw_demo_info> models = catalogue();
  ASSERT_FALSE(models.empty());
  // Serials are collected in catalogue order, so serials[i] belongs to models[i] in the loop
  // below.
  for (const zorvan_hw_demo_info& model : models)
    serials.push_back(m_simulated->addInstrument(model.product_id));
  // This has to be asked before the client connects, because the same list holds these instruments
  // afterwards.
  EXPECT_EQ(list().getCount(), 0u) << "the simulated server's instruments are its own";

  makeServer("127.0.0.1:" + std::to_string(m_simulated->port()));
  ASSERT_TRUE(m_server->connect(false));
  EXPECT_EQ(m_server->getName(), "Simulated instrument server");
  EXPECT_EQ(m_server->getVersion().toString(), "3.1.4.1-sim");
  ASSERT_EQ(list().getCount(), models.size());
  for (size_t i = 0; i < models.size(); ++i) {
    SCOPED_TRACE(models[i].name);
    const uint32_t handle = item(serials[i]);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(handle), models[i].product_id);
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // name begins with the prefix. The name may go on after it.
    EXPECT_EQ(nameOf(handle).rfind(std::string("Demo ") + models[i].name, 0), 0u) << nameOf(handle);
  }
  // Connecting and filling the list took exactly one of each of these requests; a repeated request
  // would show as 2.
  for (const uint32_t command : {0x105u, 0x109u, 0x10Eu, 0x101u, 0x207u})
    EXPECT_EQ(m_simulated->requestCount(command), 1u) << command;

  // 0x205, 0x208 and 0x206 follow the controls.
  const uint32_t added = m_simulated->addInstrument(models[0].product_id);
  // The client learns of the change some time after the control returns, so the list is polled.
  // item() gives 0 until the serial is listed.
  ASSERT_TRUE(eventually([&] { return item(added) != 0; }));
  ASSERT_TRUE(m_simulated->setBusy(added, 0, true, "Someone"));
  // The last argument is a mask of types. Index 0 was made busy above, and it is the mask with bit
  // 0 that can no longer be opened.
  ASSERT_TRUE(eventually([&] { return !zorvan_hw_devicelistitem_can_open(item(added), 1); }));
  char by[16] = {};
  zorvan_hw_devicelistitem_opened_by(item(added), 1, by, sizeof by);
  EXPECT_STREQ(by, "Someone");
  ASSERT_TRUE(m_simulated->setBusy(added, 0, false, {}));
  ASSERT_TRUE(eventually([&] { return zorvan_hw_devicelistitem_can_open(item(added), 1); }));
  ASSERT_TRUE(m_simulated->removeInstrument(added));
  // The wait calls drain() before each look at the list, unlike the waits for the new instrument
  // and its busy state.
  ASSERT_TRUE(eventually([&] {
    drain();
    return item(added) == 0;
  }));
  // Only the instrument added later has gone; those shared from the start are still listed.
  EXPECT_EQ(list().getCount(), models.size());

  // An error to the plain command, then its connections closed.
  m_simulated->respondWithError(0x10D, 4);
  EXPECT_EQ(m_server->io(0x90008, nullptr, 0, nullptr, nullptr), 1u);
  m_simulated->answerNormally(0x10D);
  EXPECT_EQ(m_server->io(0x90008, nullptr, 0, nullptr, nullptr), 0u);
  // The refused request counts as well as the answered one, since both reached the server.
  EXPECT_EQ(m_simulated->requestCount(0x10D), 2u);
  // The simulated server lives on and keeps its instruments. It is the loss of the connection that
  // brings the status to 0 and empties the client's list.
  m_simulated->closeConnections();
  ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
  ASSERT_TRUE(eventually([&] {
    drain();
    return list().getCount() == 0;
  }));
}

// Questions go through peer() here instead of m_server, and its text replies show the fields that
// the simulated server sent.
TEST_F(SimulatedInstrumentServer, ItsPayloadsFollowTheProtocolLayouts) {
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  const std::vector<zorvan_hw_demo_info> models = catalogue();
  const uint32_t first = m_simulated->addInstrument(models.front().product_id);
  const uint32_t second = m_simulated->addInstrument(models.back().product_id);
  // Set before the peer connects, so the first listing already carries the busy state.
  m_simulated->setBusy(second, 0, true, "Busy user");
  EXPECT_EQ(peer("connect " + std::to_string(m_simulated->port())), "connected");
  EXPECT_EQ(peer("ask 0x105"), "info Simulated_instrument_server 3.1.4.1-sim 1 0");
  const std::vector<std::string> devices = words(peer("ask 0x207"));
  // One leading word and then one word per instrument, in the order they were added.
  ASSERT_EQ(devices.size(), 3u);
  // The inner find gives the first colon and the outer one the second, so the part compared is
  // SERIAL:PID. From 1:24:NAME:TYPES:CANOPEN it would take 1:24.
  EXPECT_EQ(devices[1].substr(0, devices[1].find(':', devices[1].find(':') + 1)),
            std::to_string(first) + ":" + std::to_string(models.front().product_id));
  // SERIAL:PID:NAME:TYPES:CANOPEN, the oscilloscope busy.
  const std::string& busy = devices[2];
  // The last two fields are located from the back, so a colon inside the name would not shift
  // them.
  const size_t canOpenAt = busy.rfind(':');
  const size_t typesAt = busy.rfind(':', canOpenAt - 1);
  const uint32_t types = std::stoul(busy.substr(typesAt + 1, canOpenAt - typesAt - 1));
  // Being busy at index 0 takes bit 0 out of the types that can be opened and leaves the others.
  // With types 3, for example, the last field must be 2.
  EXPECT_EQ(std::stoul(busy.substr(canOpenAt + 1)), types & ~1u) << busy;
}

// The answers of a server's object I/O that the server itself gives: its
// second version and flags for each identity the simulated server takes
// (one flag set at a time, so that two codes reading each other's field
// show), and the requests that ask it on demand, answered and refused.
TEST_F(SimulatedInstrumentServer, ObjectIoAnswersWhatTheServerSaid) {
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  using Identity = InstrumentServer::Identity;
  // Each row holds four version words, the version text and flags A to D. The second row has an
  // empty text and words such as 0x0102 and 0xFFFF, which would show swapped bytes or a word cut
  // short.
  const Identity identities[] = {
      {{1, 2, 3, 4}, "x", true, false, false, false},
      {{0x0102, 0, 0xFFFF, 7}, "", false, true, false, false},
      {{5, 6, 7, 8}, "second-version", false, false, true, false},
      {{9, 10, 11, 12}, "z", false, false, false, true},
  };
  for (const Identity& identity : identities) {
    SCOPED_TRACE(identity.secondVersionText);
    // The identity is set before the new client connects, so that what this client is told belongs
    // to this round. The client of the last round stays in use for the requests after the loop.
    m_simulated->setIdentity(identity);
    makeServer("127.0.0.1:" + std::to_string(m_simulated->port()));
    ASSERT_TRUE(m_server->connect(false));

    const uint16_t* v = identity.secondVersion;
    // The first word ends up highest: 1, 2, 3, 4 pack to 0x0001000200030004. The words are widened
    // first because a shift by 48 does not fit an int.
    const uint64_t packed = uint64_t{v[0]} << 48 | uint64_t{v[1]} << 32 |
                            uint64_t{v[2]} << 16 | v[3];
    uint64_t version = 0;
    // The length goes in as the room offered and comes back as the size of the answer, here from 9
    // to 8. One byte too few, as tried below with 7, gives 4.
    uint32_t length = 9;
    ASSERT_EQ(m_server->io(0x90001, nullptr, 0, &version, &length), 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(version, packed);
    length = 7;
    EXPECT_EQ(m_server->io(0x90001, nullptr, 0, &version, &length), 4u);

    char text[32] = {};
    length = sizeof text;
    ASSERT_EQ(m_server->io(0x90002, nullptr, 0, text, &length), 0u);
    // The text is taken by its returned length, so the check does not depend on a terminating
    // zero.
    EXPECT_EQ(std::string(text, length), identity.secondVersionText);
    // An empty text has no smaller room to try: size() - 1 would wrap, and the length would become
    // 4294967295.
    if (!identity.secondVersionText.empty()) {
      length = static_cast<uint32_t>(identity.secondVersionText.size() - 1);
      EXPECT_EQ(m_server->io(0x90002, nullptr, 0, text, &length), 4u);
    }

    // Pairs each code with the identity field it must report. The codes do not rise with the
    // flags: flag B is read with 0x9000C.
    const struct {
      uint32_t code;
      bool expected;
    } flags[] = {{0x90003, identity.flagA},
                 {0x9000C, identity.flagB},
                 {0x90004, identity.flagC},
                 {0x90009, identity.flagD}};
    for (const auto& flag : flags) {
      SCOPED_TRACE(flag.code);
      // 7 is neither answer, so a call that succeeds without writing the byte is noticed.
      uint8_t byte = 7;
      length = 4;
      ASSERT_EQ(m_server->io(flag.code, nullptr, 0, &byte, &length), 0u);
      EXPECT_EQ(length, 1u);
      EXPECT_EQ(byte, flag.expected ? 1 : 0);
      length = 0;
      EXPECT_EQ(m_server->io(flag.code, nullptr, 0, &byte, &length), 4u);
      length = 1;
      // The room is right this time; it is the input byte that these codes do not take.
      EXPECT_EQ(m_server->io(flag.code, &byte, 1, &byte, &length), 4u);
    }
  }

  // The requests on demand: texts handed over, entry records, the current
  // one, the plain command; each answered, then refused by the server.
  const char* const texts[2] = {"user", "secret"};
  // The input is the array of two pointers itself, so its size is that of two pointers and not of
  // the texts. The result is the accepted byte, which starts at 7 to show whether it was written.
  const auto handTexts = [&] {
    uint8_t accepted = 7;
    uint32_t length = 1;
    EXPECT_EQ(m_server->io(0x90005, texts, sizeof texts, &accepted, &length), 0u);
    EXPECT_EQ(length, 1u);
    return accepted;
  };
  EXPECT_EQ(handTexts(), 1);

  // 262 bytes have room for three records of 84 and a little more, but two records come back, so
  // the length must fall to 168. The 0xEE filling shows a write beyond them.
  std::vector<uint8_t> records(3 * 84 + 10, 0xEE);
  uint32_t length = static_cast<uint32_t>(records.size());
  ASSERT_EQ(m_server->io(0x90006, nullptr, 0, records.data(), &length), 0u);
  ASSERT_EQ(length, 2u * 84);
  // A record holds texts at 0 and 32, 32-bit words at 64, 68 and 72, and floats at 76 and 80,
  // which makes 84 bytes. Texts are read up to their zero byte.
  const auto textAt = [&](size_t at) { return std::string(reinterpret_cast<char*>(&records[at])); };
  const auto wordAt = [&](size_t at) {
    uint32_t word = 0;
    // Copied out because the vector holds plain bytes; reading them through a pointer to another
    // type would not be allowed.
    std::memcpy(&word, &records[at], 4);
    return word;
  };
  const auto valueAt = [&](size_t at) {
    float value = 0;
    std::memcpy(&value, &records[at], 4);
    return value;
  };
  EXPECT_EQ(textAt(0), "first");
  EXPECT_EQ(textAt(32), "one");
  EXPECT_EQ(wordAt(64), 10u);
  EXPECT_EQ(wordAt(68), 11u);
  EXPECT_EQ(wordAt(72), 12u);
  // 0.5 and -1.25 are exact in binary, so comparing for equality is sound.
  EXPECT_EQ(valueAt(76), 0.5f);
  EXPECT_EQ(valueAt(80), -1.25f);
  EXPECT_EQ(textAt(84), "second");
  EXPECT_EQ(textAt(84 + 32), "two");
  EXPECT_EQ(wordAt(84 + 64), 20u);
  EXPECT_EQ(records[2 * 84], 0xEE) << "nothing written past the records";
  // Only whole records are given: 200 bytes take two and leave 32 unused, and 84 bytes take just
  // the first. Room for fewer records than exist is not an error here.
  length = 200;
  ASSERT_EQ(m_server->io(0x90006, nullptr, 0, records.data(), &length), 0u);
  EXPECT_EQ(length, 2u * 84);
  length = 84;
  ASSERT_EQ(m_server->io(0x90006, nullptr, 0, records.data(), &length), 0u);
  EXPECT_EQ(length, 84u);

  length = 84;
  ASSERT_EQ(m_server->io(0x90007, nullptr, 0, records.data(), &length), 0u);
  EXPECT_EQ(length, 84u);
  EXPECT_EQ(textAt(0), "current");
  EXPECT_EQ(textAt(32), "now");
  EXPECT_EQ(wordAt(64), 30u);
  EXPECT_EQ(wordAt(72), 32u);
  // This code wants exactly one record's room, so one byte more is refused just as one byte less
  // is.
  for (const uint32_t wrong : {83u, 85u}) {
    length = wrong;
    EXPECT_EQ(m_server->io(0x90007, nullptr, 0, records.data(), &length), 4u);
  }
  // An empty answer is a success with length 0, which callers must tell apart from a failure.
  m_simulated->respondWith(0x10C, {});
  length = 84;
  ASSERT_EQ(m_server->io(0x90007, nullptr, 0, records.data(), &length), 0u);
  EXPECT_EQ(length, 0u) << "no current entry";
  m_simulated->answerNormally(0x10C);

  EXPECT_EQ(m_server->io(0x90008, nullptr, 0, nullptr, nullptr), 0u);

  for (const uint32_t command : {0x10Au, 0x10Bu, 0x10Cu, 0x10Du})
    m_simulated->respondWithError(command, 3);
  // Unlike the three requests below, a refusal here is not a failed call: io() still returns 0, as
  // handTexts() checks, and the accepted byte becomes 0.
  EXPECT_EQ(handTexts(), 0);
  length = 84;
  EXPECT_EQ(m_server->io(0x90006, nullptr, 0, records.data(), &length), 1u);
  EXPECT_EQ(m_server->io(0x90007, nullptr, 0, records.data(), &length), 1u);
  EXPECT_EQ(m_server->io(0x90008, nullptr, 0, nullptr, nullptr), 1u);
  // Requests whose shape was refused never went out.
  const std::pair<uint32_t, uint64_t> sent[] = {{0x10A, 2}, {0x10B, 4}, {0x10C, 3}, {0x10D, 2}};
  for (const auto& [command, count] : sent)
    EXPECT_EQ(m_simulated->requestCount(command), count) << command;
}

TEST_F(SimulatedInstrumentServer, TheProgramServesUntilItIsKilled) {
  const zorvan_hw_demo_info model = catalogue().front();
  // Held by pointer so that the test can end the program midway and watch the client notice.
  auto program = std::make_unique<ChildProcess>(std::vector<std::string>{
      ZORVAN_INSTRUMENT_SERVER_PROGRAM, "--instrument", std::to_string(model.product_id)});
  const std::optional<std::string> announced = program->readLine(std::chrono::seconds(20));
  ASSERT_TRUE(announced && announced->rfind("port ", 0) == 0) << "no port announced";
  // Drops the five characters of "port " and keeps the number.
  makeServer("127.0.0.1:" + announced->substr(5));
  ASSERT_TRUE(m_server->connect(false));
  EXPECT_EQ(list().getCount(), 1u);
  program->writeLine("add " + std::to_string(model.product_id));
  const std::optional<std::string> serial = program->readLine(std::chrono::seconds(20));
  ASSERT_TRUE(serial && serial->rfind("serial ", 0) == 0);
  ASSERT_TRUE(eventually([&] { return list().getCount() == 2u; }));
  program->writeLine("count 0x207");
  // The instrument added after connecting reached the list without a second 0x207 request.
  EXPECT_EQ(program->readLine(std::chrono::seconds(20)).value_or(""), "count 1");
  program.reset();  // closes its input, then kills it if need be
  ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
  ASSERT_TRUE(eventually([&] {
    drain();
    return list().getCount() == 0;
  }));
}

// Asking for help, or a command line it does not understand, prints the
// usage and ends the program before any server starts.
TEST(InstrumentServerProgram, HelpAndUnknownOptionsPrintTheUsageWithoutServing) {
  struct Case {
    std::vector<std::string> options;
    int status;
    bool usageOnOutput;
  };
  // The third case shows that help wins even after a complete valid option. The last two must
  // leave standard output empty and exit with 2.
  const Case cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"--instrument", "24", "--help"}, 0, true},
      {{"--colour", "red"}, 2, false},
      {{"--port"}, 2, false},
  };
  for (const Case& entry : cases) {
    std::vector<std::string> argv{ZORVAN_INSTRUMENT_SERVER_PROGRAM};
    argv.insert(argv.end(), entry.options.begin(), entry.options.end());
    SCOPED_TRACE(argv.back());
    ChildProcess program(argv);
    std::vector<std::string> lines;
    // Reading on until no line comes collects the whole output before the exit status is asked
    // for.
    while (auto line = program.readLine(std::chrono::seconds(20)))
      lines.push_back(*line);
    EXPECT_EQ(program.finish(), entry.status);
    if (entry.usageOnOutput) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front().rfind("usage: zorvan_instrument_server ", 0), 0u) << lines.front();
    } else {
      // The streamed part is evaluated only when the check fails, so front() is not called on an
      // empty vector.
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
  }
}

// What the program with these options printed, its error output included,
// until it ended by itself, and its exit status. It ends at once; the limit
// only bounds a wait on a loaded machine.
struct Ending {
  std::vector<std::string> lines;
  int status;
};

Ending runToEnd(const std::vector<std::string>& options) {
  std::vector<std::string> argv{ZORVAN_INSTRUMENT_SERVER_PROGRAM};
  argv.insert(argv.end(), options.begin(), options.end());
  // Error output is read along with standard output, so a message is found on whichever of the two
  // it was printed.
  ChildProcess program(argv, ChildProcess::Errors::read);
  Ending ending;
  while (auto line = program.readLine(std::chrono::seconds(120)))
    ending.lines.push_back(*line);
  ending.status = program.finish(std::chrono::seconds(120));
  return ending;
}

// Every option value and control argument that cannot be used as given is
// named in one line, with exit status 2 for an option: never an abort, a
// library's text or a value wrapped into range.
TEST(InstrumentServerProgram, BadArgumentsAreNamedInOneLine) {
  struct Option {
    std::vector<std::string> options;
    std::string message;
  };
  // Some values guard against one mistake each: 4294967297 would wrap to 1 in 32 bits, 12x starts
  // with a valid number, and 0x is a prefix without digits. --ports 0 and --instrument 7 are
  // readable numbers that are refused for what they ask.
  const Option options[] = {
      {{"--port", "abc"}, "--port: 'abc' is not a number from 0 to 65535"},
      {{"--port", "70000"}, "--port: '70000' is not a number from 0 to 65535"},
      {{"--port", "-1"}, "--port: '-1' is not a number from 0 to 65535"},
      {{"--port", "12x"}, "--port: '12x' is not a number from 0 to 65535"},
      {{"--ports", "abc"}, "--ports: 'abc' is not a number from 0 to 256"},
      {{"--ports", "0"}, "--ports: at least one server is needed"},
      {{"--ports", "4294967297"}, "--ports: '4294967297' is not a number from 0 to 256"},
      {{"--discovery", "2"}, "--discovery: '2' is not a number from 0 to 1"},
      {{"--instrument", "x"}, "--instrument: 'x' is not a number from 0 to 4294967295"},
      {{"--instrument", "0x"}, "--instrument: '0x' is not a number from 0 to 4294967295"},
      {{"--instrument", "7"}, "--instrument: no demo instrument has product id 7"},
      {{"--colour", "red"}, "unknown option '--colour'"},
      {{"--port"}, "--port needs a value"},
  };
  for (const Option& entry : options) {
    SCOPED_TRACE(entry.options.front() + " " + entry.options.back());
    const Ending ending = runToEnd(entry.options);
    EXPECT_EQ(ending.status, 2);
    ASSERT_EQ(ending.lines.size(), 1u);
    // Only the start is compared, so the line may go on after the message.
    EXPECT_EQ(ending.lines.front().rfind("zorvan_instrument_server: " + entry.message, 0), 0u)
        << ending.lines.front();
  }

  // These are sent in order to one running program. The last is valid: it shows that the program
  // still serves after the refusals, and that the failed adds used up no serial.
  const std::pair<std::string, std::string> controls[] = {
      {"add", "error add: PRODUCT_ID is missing"},
      {"add abc", "error add PRODUCT_ID: 'abc' is not a number from 0 to 4294967295"},
      {"busy 1 0", "error busy: USER is missing"},
      {"delay 0x101 -5", "error delay MS: '-5' is not a number from 0 to 4294967295"},
      {"error 0x101 70000", "error error CODE: '70000' is not a number from 0 to 65535"},
      {"raise 3", "error raise 0|1: '3' is not a number from 0 to 1"},
      {"fly 1", "error unknown control fly"},
      {"add 24", "serial 1"},
  };
  ChildProcess program({ZORVAN_INSTRUMENT_SERVER_PROGRAM}, ChildProcess::Errors::read);
  const std::optional<std::string> port = program.readLine(std::chrono::seconds(60));
  ASSERT_TRUE(port && port->rfind("port ", 0) == 0) << port.value_or("no line");
  for (const auto& [control, answer] : controls) {
    SCOPED_TRACE(control);
    program.writeLine(control);
    EXPECT_EQ(program.readLine(std::chrono::seconds(60)).value_or("no answer"), answer);
  }
  // Refused controls leave the exit status at 0, while a refused option ends the program with 2.
  EXPECT_EQ(program.finish(std::chrono::seconds(60)), 0);
}

// An address or a port the program cannot listen on is named in one line
// with the system's reason, so that the user knows what to change.
TEST(InstrumentServerProgram, AnAddressOrPortItCannotUseIsNamedWithTheReason) {
  // A port that a listener of this test holds.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0) << std::strerror(errno);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof where;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The port was left at 0, so the system chose one at bind. This call writes the real address
  // over the structure, with the port in network byte order.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length), 0);
  const std::string taken = std::to_string(ntohs(where.sin_port));

  // 192.0.2.1 is set aside for documentation, so no machine has it; a bind
  // to it sends nothing.
  const std::string notHere = std::strerror(EADDRNOTAVAIL);
  // The wording depends on the port: without --port the message names only the address, with it
  // the address and port. The last case shows that a host name is not looked up.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--address", "192.0.2.1"}, "cannot bind 192.0.2.1: " + notHere},
      {{"--address", "192.0.2.1", "--port", "4000"}, "cannot listen on 192.0.2.1:4000: " + notHere},
      {{"--port", taken}, "cannot listen on 127.0.0.1:" + taken + ": " + std::strerror(EADDRINUSE)},
      {{"--address", "localhost"}, "cannot bind localhost: not an IPv4 address"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(options.back());
    const Ending ending = runToEnd(options);
    // 1 marks a command line that was understood but could not be carried out, as opposed to 2 for
    // bad options.
    EXPECT_EQ(ending.status, 1);
    ASSERT_EQ(ending.lines.size(), 1u);
    EXPECT_EQ(ending.lines.front(), "zorvan_instrument_server: " + message);
  }
  close(listener);
}

}  // namespace
