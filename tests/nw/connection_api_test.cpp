// The zorvan_nw_connection_* exports over a real connection to the Python
// message peer: the check order of every export, the statistics copy, the
// per-thread host-name buffer, the delete refusal, and the event callback.
#include "connection_support.h"

#include "messaging/connection_handle.h"

#include "support/gate.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

// Every export once with the given handle and well-formed other arguments
// (or the ones under test), with its expected status for a NULL or empty
// handle.
struct Call {
  const char* name;
  // Most exports answer a bad handle with kNull; statistics and remove answer kInvalid, which is
  // why the expectation is kept per row.
  zorvan_nw_status forBadHandle;
  // A plain function pointer, so the lambdas in the table must not capture anything. Rows that
  // send nothing ignore the message.
  zorvan_nw_status (*call)(zorvan_nw_connection*, zorvan_nw_message*);
};

const std::array<Call, 12> kCalls = {{
    {"delete", kNull, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       return zorvan_nw_connection_delete(c);
     }},
    {"local address", kNull, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       const char* out = nullptr;
       return zorvan_nw_connection_get_local_address(c, &out);
     }},
    {"local port", kNull, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       uint16_t out = 0;
       return zorvan_nw_connection_get_local_port(c, &out);
     }},
    {"remote address", kNull, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       const char* out = nullptr;
       return zorvan_nw_connection_get_remote_address(c, &out);
     }},
    {"remote port", kNull, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       uint16_t out = 0;
       return zorvan_nw_connection_get_remote_port(c, &out);
     }},
    {"remote host name", kNull, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       const char* out = nullptr;
       return zorvan_nw_connection_get_remote_hostname(c, &out);
     }},
    {"queue status", kNull, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       uint64_t count = 0;
       // One of the two outputs may be null. Leaving out the byte count keeps this call
       // well-formed, so that the handle alone decides the status.
       return zorvan_nw_connection_get_queue_status(c, &count, nullptr);
     }},
    {"statistics", kInvalid, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       zorvan_nw_connection_statistics out{};
       return zorvan_nw_connection_get_statistics(c, &out, sizeof out);
     }},
    {"event callback", kNull, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       return zorvan_nw_connection_set_event_callback(c, nullptr, nullptr);
     }},
    {"send", kNull, [](zorvan_nw_connection* c, zorvan_nw_message* m) {
       return zorvan_nw_connection_send_message(c, m);
     }},
    {"send and wait", kNull, [](zorvan_nw_connection* c, zorvan_nw_message* m) {
       zorvan_nw_message* out = nullptr;
       // The short timeout bounds the row should the call ever get past its handle check.
       return zorvan_nw_connection_send_message_and_wait_for_response(c, m, &out, 0.01);
     }},
    {"remove", kInvalid, [](zorvan_nw_connection* c, zorvan_nw_message*) {
       const uint32_t commands[] = {300};
       // The count has to be at least 1 here, since a count of 0 takes a path that does not look
       // at the array.
       return zorvan_nw_connection_remove_messages_from_queue(c, commands, 1);
     }},
}};

zorvan_nw_message* newRequest(uint32_t command) {
  zorvan_nw_message* message = nullptr;
  // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns a
  // value. The caller owns the message and has to delete it.
  EXPECT_EQ(zorvan_nw_message_new_request(command, 3, "abc", &message), 0);
  return message;
}

TEST(ConnectionApiTest, EveryExportAnswersNotInitializedBeforeInitAndAfterFini) {
  zorvan_nw_connection empty{};
  // Messages do not depend on the library being started: this one is created before zorvan_nw_init
  // and deleted after zorvan_nw_fini.
  zorvan_nw_message* message = newRequest(300);
  for (const Call& call : kCalls) {
    // The started check comes ahead of the handle check: the same null handle that gives
    // forBadHandle in the next test gives the not-initialized status here.
    EXPECT_EQ(call.call(nullptr, message), ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED) << call.name;
    EXPECT_EQ(call.call(&empty, message), ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED) << call.name;
  }
  zorvan_nw_init();
  zorvan_nw_fini();
  for (const Call& call : kCalls)
    EXPECT_EQ(call.call(nullptr, nullptr), ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED) << call.name;
  zorvan_nw_message_delete(message);
}

TEST(ConnectionApiTest, NullAndEmptyHandlesAndPointersAreRefusedInOrder) {
  // Declared first and so destroyed last, which keeps the library started until the connection
  // below is gone.
  NwLibrary library;
  zorvan_nw_connection empty{};
  zorvan_nw_message* message = newRequest(300);
  for (const Call& call : kCalls) {
    EXPECT_EQ(call.call(nullptr, message), call.forBadHandle) << call.name;
    EXPECT_EQ(call.call(&empty, message), call.forBadHandle) << call.name;
  }
  ConnectedHandle c;
  const char* text = nullptr;
  uint16_t port = 0;
  zorvan_nw_message* response = nullptr;
  zorvan_nw_message emptyMessage{};
  EXPECT_EQ(zorvan_nw_connection_get_local_address(c.handle, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_connection_get_remote_address(c.handle, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_connection_get_local_port(c.handle, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_connection_get_remote_port(c.handle, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_connection_get_remote_hostname(c.handle, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_connection_get_queue_status(c.handle, nullptr, nullptr), kNull);
  // The size must not be 0 here, because a size of 0 asks for no bytes and succeeds, as the
  // statistics test shows for a real buffer.
  EXPECT_EQ(zorvan_nw_connection_get_statistics(c.handle, nullptr, 8), kNull);
  // The message is checked before the connection when sending.
  EXPECT_EQ(zorvan_nw_connection_send_message(nullptr, nullptr), kNull);
  EXPECT_EQ(zorvan_nw_connection_send_message(c.handle, &emptyMessage), kNull);
  EXPECT_EQ(zorvan_nw_connection_send_message_and_wait_for_response(c.handle, nullptr, &response, 1),
            kNull);
  EXPECT_EQ(zorvan_nw_connection_send_message_and_wait_for_response(c.handle, &emptyMessage,
                                                                    &response, 1),
            kNull);
  // Handle and message are both good, so the refusal can come just from the missing place for the
  // response.
  EXPECT_EQ(zorvan_nw_connection_send_message_and_wait_for_response(c.handle, message, nullptr, 1),
            kNull);
  // Removal: a count of 0 never looks at the array.
  EXPECT_EQ(zorvan_nw_connection_remove_messages_from_queue(c.handle, nullptr, 0), 0);
  EXPECT_EQ(zorvan_nw_connection_remove_messages_from_queue(c.handle, nullptr, 1), kNull);

  EXPECT_EQ(zorvan_nw_connection_get_local_address(c.handle, &text), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(zorvan_nw_connection_get_remote_address(c.handle, &text), 0);
  EXPECT_STREQ(text, "127.0.0.1");
  EXPECT_EQ(zorvan_nw_connection_get_local_port(c.handle, &port), 0);
  EXPECT_EQ(port, c.connection->localPort());
  // Without this, two ports that were both left at 0 would pass the comparison above.
  EXPECT_NE(port, 0);
  EXPECT_EQ(zorvan_nw_connection_get_remote_port(c.handle, &port), 0);
  EXPECT_EQ(port, c.connection->remotePort());
  // The number of queued bytes is not predictable, so the test starts from 99 and checks that the
  // call has overwritten it. It also shows that a null count is accepted when the other output is
  // given.
  uint64_t bytes = 99;
  EXPECT_EQ(zorvan_nw_connection_get_queue_status(c.handle, nullptr, &bytes), 0);
  EXPECT_NE(bytes, 99u);
  zorvan_nw_message_delete(message);
}

TEST(ConnectionApiTest, StatisticsZeroTheGivenSizeAndCopyAtMostTheRecord) {
  NwLibrary library;
  ConnectedHandle c;
  zorvan_nw_message* message = newRequest(300);
  ASSERT_EQ(zorvan_nw_connection_send_message(c.handle, message), 0);
  EXPECT_EQ(words(c.peer.command("recv"))[1], "300");
  zorvan_nw_message_delete(message);
  // The peer's own tally serves as the reference: words 1 and 2 are the messages and bytes it has
  // received. It is asked after recv has confirmed that the request arrived.
  const std::vector<std::string> counts = words(c.peer.command("counts"));
  // The library counts a message once its write has completed, which it may
  // learn after the peer has read it.
  ASSERT_TRUE(eventually([&] {
    zorvan_nw_connection_statistics sent{};
    zorvan_nw_connection_get_statistics(c.handle, &sent, sizeof sent);
    return sent.tx_message_count == std::stoull(counts[1]);
  }));

  std::array<uint8_t, 100> buffer;
  // The 0xAA pattern tells bytes the call wrote, zeros included, from bytes it left alone.
  buffer.fill(0xAA);
  EXPECT_EQ(zorvan_nw_connection_get_statistics(c.handle, buffer.data(), 0), 0);
  EXPECT_EQ(buffer[0], 0xAA);

  // Eight bytes cover just the first field, the count of sent messages. Byte 8 must keep its
  // pattern, which shows that the call stays within the given size.
  EXPECT_EQ(zorvan_nw_connection_get_statistics(c.handle, buffer.data(), 8), 0);
  uint64_t first = 0;
  std::memcpy(&first, buffer.data(), 8);
  EXPECT_EQ(first, std::stoull(counts[1]));  // what the peer received
  EXPECT_EQ(buffer[8], 0xAA);

  buffer.fill(0xAA);
  // The buffer is larger than the record: the record is copied to the front and the rest, up to
  // byte 99, is zeroed rather than left at 0xAA.
  EXPECT_EQ(zorvan_nw_connection_get_statistics(c.handle, buffer.data(), buffer.size()), 0);
  zorvan_nw_connection_statistics record;
  std::memcpy(&record, buffer.data(), sizeof record);
  EXPECT_EQ(record.tx_message_count, std::stoull(counts[1]));
  EXPECT_EQ(record.tx_total_bytes, std::stoull(counts[2]));
  // Each message has a 16-byte header, so two messages would account for 32 header bytes, whatever
  // data they carry.
  EXPECT_EQ(record.tx_header_bytes, 16 * record.tx_message_count);
  for (size_t i = sizeof record; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], 0) << i;
}

TEST(ConnectionApiTest, RemoteHostNameComesAfterTheAnnouncementIntoEachThreadsBuffer) {
  NwLibrary library;
  ConnectedHandle c;
  const char* name = nullptr;
  EXPECT_EQ(zorvan_nw_connection_get_remote_hostname(c.handle, &name),
            ZORVAN_NW_STATUS_UNSUCCESSFUL);
  c.announceHostName("far-end");
  // The announcement is taken in asynchronously, so the call is repeated until it succeeds.
  while (zorvan_nw_connection_get_remote_hostname(c.handle, &name) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_STREQ(name, "far-end");
  const char* other = nullptr;
  std::thread([&] {
    EXPECT_EQ(zorvan_nw_connection_get_remote_hostname(c.handle, &other), 0);
    EXPECT_STREQ(other, "far-end");
    // Compared inside the thread, while both threads and their buffers exist; once the second
    // thread has ended, its buffer's address could mean nothing.
    EXPECT_NE(other, name);
  }).join();
  // The first thread's copy is untouched by the second's call.
  EXPECT_STREQ(name, "far-end");
}

struct Recorded {
  CallbackEvents events;
  zorvan_nw_connection* handle = nullptr;
  // Stays at -99 until the callback stores the result of its delete, so a callback that did not
  // run cannot pass for a delete that returned 0. Atomic because the callback and the test may use
  // it from different threads.
  std::atomic<int> deletedFromCallback{-99};
};

TEST(ConnectionApiTest, CallbackDeliversMessagesAndTheCloseAndBlocksDeleteUntilRemoved) {
  NwLibrary library;
  ConnectedHandle c;
  CallbackEvents recorded;
  ASSERT_EQ(zorvan_nw_connection_set_event_callback(c.handle, CallbackEvents::record, &recorded),
            0);
  // The refusal leaves the handle usable: the rest of the test goes on with it and deletes it once
  // the callback is removed.
  EXPECT_EQ(zorvan_nw_connection_delete(c.handle), ZORVAN_NW_STATUS_EVENT_CALLBACK_NOT_REMOVED);

  // Send and wait: the peer answers the request with an error response,
  // which is a response all the same.
  zorvan_nw_message* request = newRequest(400);
  uint32_t id = 0;
  zorvan_nw_message_request_id(request, &id);
  c.peer.post("recv");
  // The peer is driven from a second thread because this one blocks in the call below. The answer
  // has to repeat the request's id to be matched with the waiting caller.
  std::thread answer([&] {
    c.peer.reply();
    c.peer.command("send 400 0x91 7 " + std::to_string(id) + " 00");
  });
  zorvan_nw_message* response = nullptr;
  EXPECT_EQ(zorvan_nw_connection_send_message_and_wait_for_response(c.handle, request, &response,
                                                                    60),
            0);
  answer.join();
  ASSERT_NE(response, nullptr);
  // The call itself returned 0; the peer's error, 7, is found just in the response message.
  int16_t code = 0;
  zorvan_nw_message_error_code(response, &code);
  EXPECT_EQ(code, 7);
  zorvan_nw_message_delete(response);
  // No answer: -5 and no message.
  response = request;
  EXPECT_EQ(zorvan_nw_connection_send_message_and_wait_for_response(c.handle, request, &response,
                                                                    0.05),
            ZORVAN_NW_STATUS_TIMEOUT);
  EXPECT_EQ(response, nullptr);
  zorvan_nw_message_delete(request);

  c.peer.command("send 500 0xD0 0 0 0102");
  c.peer.command("send 501 0xD0 0 0 -");
  c.peer.command("close");
  // The close is the last of the events, so once it has been seen the recorded list is complete
  // and can be compared as a whole.
  ASSERT_TRUE(recorded.closed.waitFor(std::chrono::seconds(60)));
  {
    std::lock_guard lock(recorded.mutex);
    // Each pair is the event kind and the command: kind 0 for a message, kind 1 for the close,
    // which has command 0. The response to command 400 is absent, as it went to the waiting caller
    // instead of the callback.
    EXPECT_EQ(recorded.seen, (std::vector<std::pair<int32_t, uint32_t>>{{0, 500}, {0, 501}, {1, 0}}));
  }
  // A closed connection ends every wait without a response at once.
  request = newRequest(402);
  // The wait of 600 seconds is not used up: the closed connection ends it, with the same status as
  // a real timeout.
  EXPECT_EQ(zorvan_nw_connection_send_message_and_wait_for_response(c.handle, request, &response,
                                                                    600),
            ZORVAN_NW_STATUS_TIMEOUT);
  zorvan_nw_message_delete(request);
  ASSERT_EQ(zorvan_nw_connection_set_event_callback(c.handle, nullptr, nullptr), 0);
  EXPECT_EQ(zorvan_nw_connection_delete(c.handle), 0);
  // The handle is gone, so the helper object must not be left pointing at it.
  c.handle = nullptr;
}

void removeSelfAndDelete(int32_t kind, zorvan_nw_message* message, void* user) {
  auto& r = *static_cast<Recorded*>(user);
  // Recorded first, while message and connection are still there. The callback is then removed
  // before the delete, which would otherwise be refused with the callback-not-removed status.
  CallbackEvents::record(kind, message, &r.events);
  zorvan_nw_connection_set_event_callback(r.handle, nullptr, nullptr);
  r.deletedFromCallback = zorvan_nw_connection_delete(r.handle);
}

TEST(ConnectionApiTest, CallbackMayRemoveItselfAndDeleteItsHandle) {
  NwLibrary library;
  ConnectedHandle c;
  Recorded recorded;
  recorded.handle = c.handle;
  // Ownership moves to recorded, since the callback is the one that deletes the handle; clearing
  // this copy keeps the helper from using it afterwards.
  c.handle = nullptr;
  c.connection.reset();  // the handle holds the only reference
  ASSERT_EQ(zorvan_nw_connection_set_event_callback(recorded.handle, removeSelfAndDelete, &recorded),
            0);
  // Two events in one write: the first one's callback deletes the handle,
  // which closes the connection at once.
  c.peer.command("sendraw 58020000d0000000000000000000000059020000d00000000000000000000000");
  EXPECT_NE(c.peer.command("closed 60"), "open");
  EXPECT_EQ(recorded.deletedFromCallback.load(), 0);
  std::lock_guard lock(recorded.events.mutex);
  // Event 601 arrived in the same write but must not be delivered after the callback has been
  // removed, and neither is a close event.
  EXPECT_EQ(recorded.events.seen, (std::vector<std::pair<int32_t, uint32_t>>{{0, 600}}));
}

}  // namespace
