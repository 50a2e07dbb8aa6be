// Every way a peer can end the read side of a connection: a reset in the
// middle of a header or of a message's data, a header announcing more data
// than a connection takes, a close or a reset between whole messages. Each
// ends the thread waiting for a response with the time-out status, reports
// the close to the event callback exactly once and after every whole
// message read before it, leaves the connection running until it is deleted,
// and (under the address sanitizer) leaks nothing.
#include "connection_support.h"

#include "support/gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Zorvan::Test;

namespace {
namespace connection_read_errors {

// A header of the message format: command 300, event flags, request id 0,
// announcing size data bytes; little-endian fields.
std::string eventHeader(uint32_t size) {
  char length[9];
  std::snprintf(length, sizeof length, "%02x%02x%02x%02x", size & 0xFF, (size >> 8) & 0xFF,
                (size >> 16) & 0xFF, size >> 24);
  return std::string("2c010000d0000000") + "00000000" + length;
}

struct ReadErrorCase {
  const char* name;
  std::vector<std::string> peerSteps;
  // Commands of the whole messages the callback gets before the close.
  std::vector<uint32_t> messagesBefore;
};

const ReadErrorCase kCases[] = {
    {"reset in the middle of a header", {"sendraw " + eventHeader(4).substr(0, 14), "rst"}, {}},
    {"reset after a whole header", {"sendraw " + eventHeader(100), "rst"}, {}},
    {"reset in the middle of the data",
     {"sendraw " + eventHeader(100) + "00010203040506070809", "rst"},
     {}},
    {"header announcing more than a connection takes",
     {"sendraw " + eventHeader(0x10000001) + "0001"},
     {}},
    {"close between messages", {"send 301 0xD0 0 0 0102", "send 302 0xD0 0 0 -", "close"},
     {301, 302}},
    {"reset between messages", {"send 303 0xD0 0 0 03", "rst"}, {303}},
    {"close after a message in pieces",
     {"sendraw " + eventHeader(2) + "aa", "sendraw bb", "close"},
     {300}},
};

TEST(ConnectionReadErrorsTest, EachEndsTheWaitAndReportsTheCloseOnce) {
  NwLibrary library;
  for (const ReadErrorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ConnectedHandle connected;
    CallbackEvents events;
    ASSERT_EQ(zorvan_nw_connection_set_event_callback(connected.handle, CallbackEvents::record,
                                                      &events),
              0);

    // A request that the peer takes in but never answers: its waiter must
    // be woken by the failed read, long before its own time-out.
    zorvan_nw_message* request = nullptr;
    ASSERT_EQ(zorvan_nw_message_new_request(400, 0, nullptr, &request), 0);
    auto waited = std::async(std::launch::async, [&connected, request] {
      zorvan_nw_message* response = request;
      const zorvan_nw_status status = zorvan_nw_connection_send_message_and_wait_for_response(
          connected.handle, request, &response, 3600.0);
      return std::make_pair(status, response);
    });
    // Once the peer has read the request, its waiter is in the list.
    const std::vector<std::string> received = words(connected.peer.command("recv"));
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[1], "400");
    for (const std::string& step : c.peerSteps)
      connected.peer.command(step);

    const bool closed = events.closed.waitFor(std::chrono::seconds(60));
    if (waited.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Deleting the connection wakes the waiter, so the test ends either way.
      zorvan_nw_connection_set_event_callback(connected.handle, nullptr, nullptr);
      EXPECT_EQ(zorvan_nw_connection_delete(connected.handle), 0);
      connected.handle = nullptr;
      waited.wait();
      zorvan_nw_message_delete(request);
      // The other cases would each wait as long: one report is enough.
      FAIL() << "the failed read did not end the wait for a response";
    }
    const auto [status, response] = waited.get();
    zorvan_nw_message_delete(request);
    EXPECT_EQ(status, ZORVAN_NW_STATUS_TIMEOUT);
    EXPECT_EQ(response, nullptr);
    ASSERT_TRUE(closed) << "no close reported";

    // Nothing may follow the close: a moment for a second one to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::pair<int32_t, uint32_t>> expected;
    for (const uint32_t command : c.messagesBefore)
      expected.emplace_back(ZORVAN_NW_CONNECTION_EVENT_MESSAGE, command);
    expected.emplace_back(ZORVAN_NW_CONNECTION_EVENT_CLOSED, 0);
    {
      std::lock_guard lock(events.mutex);
      EXPECT_EQ(events.seen, expected);
    }
    EXPECT_EQ(zorvan_nw_connection_set_event_callback(connected.handle, nullptr, nullptr), 0);
    EXPECT_EQ(zorvan_nw_connection_delete(connected.handle), 0);
    connected.handle = nullptr;
  }
}

}  // namespace connection_read_errors
}  // namespace
