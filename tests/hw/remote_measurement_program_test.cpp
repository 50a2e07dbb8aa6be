// The remote oscilloscope against the simulated server's program: killed
// in the middle of a stream, and serving the README's remote example.

#include "hw/example_table.h"
#include "hw/zviss_fixture.h"
#include "support/child_process.h"
#include "support/python.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The same number goes to the program's --instrument option and to the lookup by product id, so
// both uses have to change together or the device list never shows the scope.
constexpr uint32_t kProgramKxfId = 24;

class RemoteMeasurementProgram : public ZvissFixture {
protected:
  // gtest destroys the fixture object only after TearDown has returned, so without this reset the
  // program would outlive the base fixture's teardown.
  void TearDown() override {
    m_program.reset();
    ZvissFixture::TearDown();
  }

  // Starts the program sharing a demo KXF; its port.
  std::string startProgram() {
    // Port 0 lets the system pick a free port, so the number is known only from the line the
    // program prints.
    m_program = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZORVAN_INSTRUMENT_SERVER_PROGRAM, "--address", "127.0.0.1", "--port", "0",
        "--instrument", std::to_string(kProgramKxfId)});
    const std::optional<std::string> announced = m_program->readLine(std::chrono::seconds(20));
    // rfind with position 0 tests for a prefix. No line within 20 seconds, or another first line,
    // gives an empty string, which the tests assert against.
    if (!announced || announced->rfind("port ", 0) != 0)
      return {};
    // Drops the five characters of the prefix: "port 40123" gives "40123".
    return announced->substr(5);
  }

  // Expects data to point at a std::atomic<int> that outlives the registration, and counts event 1
  // alone.
  static void countRemoval(void* data, uint32_t event, uint32_t) {
    if (event == 1)
      ++*static_cast<std::atomic<int>*>(data);
  }

  std::unique_ptr<ChildProcess> m_program;
};

TEST_F(RemoteMeasurementProgram, AServerKilledMidStreamRemovesTheScopeAndFailsEveryLaterCall) {
  const std::string port = startProgram();
  ASSERT_FALSE(port.empty()) << "the program did not start";
  makeServer("127.0.0.1:" + port);
  ASSERT_TRUE(m_server->connect(false));
  uint32_t item = 0;
  // The device list fills after connect has returned, so the lookup is repeated while it answers
  // 0.
  ASSERT_TRUE(eventually([&] {
    item = zorvan_hw_devicelist_get_item_by_product_id(kProgramKxfId);
    return item != 0;
  }));
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  // The item is closed before the scope is checked, so it is released even when the open failed.
  zorvan_hw_object_close(item);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  std::atomic<int> removals{0};
  zorvan_hw_object_set_event_callback(scope, &countRemoval, &removals);
  // Here 1 selects the stream, unlike the settings sent over the wire, where 1 is the block mode.
  zorvan_hw_oscilloscope_set_measure_mode(scope, 1);
  zorvan_hw_oscilloscope_set_sample_rate(scope, 100e3);
  zorvan_hw_oscilloscope_set_record_length(scope, 1000);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  // A first record proves that the stream is running before the server is killed.
  ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }));

  // SIGKILL can't be caught, so the server gets no chance to announce its end and the client has
  // to notice the lost connection itself.
  ASSERT_EQ(kill(m_program->pid(), SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return removals.load() == 1; })) << "no removal event";
  // Room for 1,000 samples of the widest raw type, 8 bytes each.
  std::vector<uint8_t> bytes(8 * 1000);
  void* buffers[] = {bytes.data()};
  zorvan_hw_oscilloscope_get_data_raw(scope, buffers, 1, 0, 1000);  // may still hold a record
  zorvan_hw_oscilloscope_stop(scope);
  EXPECT_FALSE(zorvan_hw_oscilloscope_start(scope));
  EXPECT_NE(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_oscilloscope_force_trigger(scope));
  // The callback holds the address of the local counter, so it is removed before the counter goes
  // out of scope.
  zorvan_hw_object_set_event_callback(scope, nullptr, nullptr);
  zorvan_hw_object_close(scope);
}

TEST_F(RemoteMeasurementProgram, TheRemoteExamplePrintsTheServersAddressAndEachChannelsDemoSignal) {
#ifndef REMOTE_MEASUREMENT_PROGRAM
  GTEST_SKIP() << "the examples are not built";
#else
  const std::string port = startProgram();
  ASSERT_FALSE(port.empty()) << "the program did not start";
  ChildProcess example({REMOTE_MEASUREMENT_PROGRAM, "127.0.0.1:" + port});
  std::vector<std::string> lines;
  while (auto line = example.readLine(std::chrono::seconds(60)))
    lines.push_back(*line);
  ASSERT_EQ(example.finish(), 0);
  // Checked before the lines are indexed below.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("Server Simulated instrument server, version ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" at 127.0.0.1:" + port), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("Demo Kalvix KXF-1000QVRTW, serial number ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "10000 samples at 10 MS/s, triggered");
  // The rate and the count repeat what the third line was just required to say.
  expectDemoKxfSignals(exampleTableRows(lines), 10e6, 10000);
#endif
}

// A connect that fails leaves the status SUCCESS: the example reports the
// server's own state and last error instead, and ends with a failure.
TEST(RemoteMeasurementExample, AFailedConnectPrintsTheServersStateAndLastError) {
#ifndef REMOTE_MEASUREMENT_PROGRAM
  GTEST_SKIP() << "the examples are not built";
#else
  for (const std::string url : {"127.0.0.1:1", "127.0.0.1:0"}) {
    SCOPED_TRACE(url);
    // The example's error output is merged into the text, and the echo appends its exit status, so
    // that one string carries everything checked below.
    const std::string output = runCommand(shellQuoted(REMOTE_MEASUREMENT_PROGRAM) + " " +
                                          shellQuoted(url) + " 2>&1; echo status $?");
    EXPECT_NE(output.find("connecting to the server " + url +
                          " failed: disconnected, last error 1 (the connect attempt failed)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("SUCCESS"), std::string::npos) << output;
    EXPECT_NE(output.find("status 1\n"), std::string::npos) << output;
  }
#endif
}

}  // namespace
