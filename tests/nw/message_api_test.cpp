/*
 * Exercises the C message interface on its own, with no connection: creation, header fields,
 * payload size changes, the order of argument checks and who owns what. A test creates a message
 * through one of the new functions, keeps it in a Handle that deletes it at scope end, and reads
 * results back through dataOf and the getters. Two tests go behind the interface, through
 * messageOf and newMessageHandle, to see the message that a handle refers to. The tests run with
 * the library not initialized; the last one pairs its init with a fini.
 */
#include "messaging/frame.h"
#include "messaging/message_handle.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Zorvan::Nw;

namespace {

// The largest payload accepted, in bytes (268435456). The limit is inclusive: exactly this size
// works, one more is refused.
constexpr uint32_t limit = 0x10000000;

// Copies the payload by its reported size, so zero bytes inside it survive and can be compared.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::string dataOf(zorvan_nw_message* message) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(zorvan_nw_message_data(message, &data), 0);
  EXPECT_EQ(zorvan_nw_message_data_size(message, &size), 0);
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A handle that the test owns and deletes through the interface.
struct Handle {
  // Null until a new function fills it. A test that deletes the message itself must set this back
  // to null, or the destructor deletes it a second time.
  zorvan_nw_message* message = nullptr;
  // Also runs when a failed ASSERT leaves the test early.
  ~Handle() {
    if (message != nullptr) {
      EXPECT_EQ(zorvan_nw_message_delete(message), 0);
    }
  }
};

using NewFunction = std::function<zorvan_nw_status(uint32_t size, const void* data,
                                                   zorvan_nw_message** out)>;

// Brings the four new functions to one signature, so that one test body can put them all through
// the same checks. Each entry fixes the remaining arguments. They share command 300, which does
// not fit in one byte: cut to eight bits it would read back as 44.
const struct {
  const char* name;
  NewFunction create;
  uint32_t type;
} newFunctions[] = {
    {"request",
     [](uint32_t size, const void* data, zorvan_nw_message** out) {
       return zorvan_nw_message_new_request(300, size, data, out);
     },
     ZORVAN_NW_MESSAGE_TYPE_REQUEST},
    {"response",
     [](uint32_t size, const void* data, zorvan_nw_message** out) {
       return zorvan_nw_message_new_response(5, 300, size, data, out);
     },
     ZORVAN_NW_MESSAGE_TYPE_RESPONSE},
    {"error response",
     [](uint32_t size, const void* data, zorvan_nw_message** out) {
       // Request id 5, command 300, error code -9. The expected type is the same as for a plain
       // response: an error is told apart by is_error, not by its type.
       return zorvan_nw_message_new_error_response(5, 300, -9, size, data, out);
     },
     ZORVAN_NW_MESSAGE_TYPE_RESPONSE},
    {"event",
     [](uint32_t size, const void* data, zorvan_nw_message** out) {
       return zorvan_nw_message_new_event(300, size, data, out);
     },
     ZORVAN_NW_MESSAGE_TYPE_EVENT},
};

}  // namespace

TEST(NwMessageApi, NewFunctionsCheckOutPointerThenSize) {
  ASSERT_FALSE(isLibraryInitialized());  // messages need no init
  for (const auto& f : newFunctions) {
    SCOPED_TRACE(f.name);
    // Both arguments are wrong here, so the status shows which check comes first: the out pointer,
    // then the size.
    EXPECT_EQ(f.create(limit + 1, nullptr, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
    EXPECT_EQ(f.create(0, nullptr, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);

    // A marker address that is only compared, never followed: a refused call must leave the
    // caller's pointer as it was.
    zorvan_nw_message* untouched = reinterpret_cast<zorvan_nw_message*>(0x1234);
    EXPECT_EQ(f.create(limit + 1, nullptr, &untouched), ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE);
    // The largest 32-bit size: adding even one byte to it in 32 bits would wrap to 0 and slip
    // under the limit.
    EXPECT_EQ(f.create(0xFFFFFFFF, nullptr, &untouched), ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE);
    EXPECT_EQ(untouched, reinterpret_cast<zorvan_nw_message*>(0x1234));

    Handle handle;
    ASSERT_EQ(f.create(3, "abc", &handle.message), 0);
    EXPECT_EQ(dataOf(handle.message), "abc");
    uint32_t type = 0, priority = 0, command = 0;
    EXPECT_EQ(zorvan_nw_message_get_type(handle.message, &type), 0);
    EXPECT_EQ(type, f.type);
    EXPECT_EQ(zorvan_nw_message_get_priority(handle.message, &priority), 0);
    // No priority was given, so this is the default, the same for all four functions.
    EXPECT_EQ(priority, 1u);
    EXPECT_EQ(zorvan_nw_message_command(handle.message, &command), 0);
    EXPECT_EQ(command, 300u);
  }
}

TEST(NwMessageApi, NullDataGivesZeroBytes) {
  Handle event;
  // A null source with a size is not an error: it asks for that many zero bytes.
  ASSERT_EQ(zorvan_nw_message_new_event(1, 8, nullptr, &event.message), 0);
  EXPECT_EQ(dataOf(event.message), std::string(8, '\0'));
  // Starts as the opposite of the expected answer, so a call that wrote nothing would fail the
  // check. The second message below does the same in reverse, as the variable is false by then.
  bool empty = true;
  EXPECT_EQ(zorvan_nw_message_empty(event.message, &empty), 0);
  EXPECT_FALSE(empty);

  Handle bare;
  ASSERT_EQ(zorvan_nw_message_new_request(1, 0, nullptr, &bare.message), 0);
  EXPECT_EQ(zorvan_nw_message_empty(bare.message, &empty), 0);
  EXPECT_TRUE(empty);
}

TEST(NwMessageApi, HeaderFieldsReadBack) {
  Handle first, second, response, error;
  ASSERT_EQ(zorvan_nw_message_new_request(10, 0, nullptr, &first.message), 0);
  ASSERT_EQ(zorvan_nw_message_new_request(11, 0, nullptr, &second.message), 0);
  uint32_t id1 = 0, id2 = 0;
  EXPECT_EQ(zorvan_nw_message_request_id(first.message, &id1), 0);
  EXPECT_EQ(zorvan_nw_message_request_id(second.message, &id2), 0);
  // Ids come from a running count, so this holds only while no other request is created between
  // the two.
  EXPECT_EQ(id2, id1 + 1);

  ASSERT_EQ(zorvan_nw_message_new_response(id1, 12, 0, nullptr, &response.message), 0);
  bool isError = true;
  int16_t code = 99;
  uint32_t id = 0;
  EXPECT_EQ(zorvan_nw_message_is_error(response.message, &isError), 0);
  EXPECT_FALSE(isError);
  EXPECT_EQ(zorvan_nw_message_error_code(response.message, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(zorvan_nw_message_request_id(response.message, &id), 0);
  EXPECT_EQ(id, id1);

  // The lowest int16_t value, which has no positive counterpart in that type, must come back
  // unchanged.
  ASSERT_EQ(zorvan_nw_message_new_error_response(id1, 12, -32768, 0, nullptr, &error.message), 0);
  EXPECT_EQ(zorvan_nw_message_is_error(error.message, &isError), 0);
  EXPECT_TRUE(isError);
  EXPECT_EQ(zorvan_nw_message_error_code(error.message, &code), 0);
  EXPECT_EQ(code, -32768);
}

TEST(NwMessageApi, PriorityKeepsTwoBits) {
  Handle handle;
  ASSERT_EQ(zorvan_nw_message_new_event(1, 0, nullptr, &handle.message), 0);
  // Only the low two bits are kept, and larger values are accepted rather than refused: 5 (binary
  // 101) becomes 1, 6 (110) becomes 2 and 255 becomes 3. The first element is spelled as std::pair
  // to give the list its element type.
  for (auto [given, stored] : {std::pair{5, 1}, {0, 0}, {3, 3}, {255, 3}, {6, 2}}) {
    uint32_t priority = 99;
    EXPECT_EQ(zorvan_nw_message_set_priority(handle.message, static_cast<uint8_t>(given)), 0);
    EXPECT_EQ(zorvan_nw_message_get_priority(handle.message, &priority), 0);
    EXPECT_EQ(priority, static_cast<uint32_t>(stored)) << given;
  }
}

TEST(NwMessageApi, ResizeAppendAndCapacity) {
  Handle handle;
  ASSERT_EQ(zorvan_nw_message_new_event(1, 3, "xyz", &handle.message), 0);
  EXPECT_EQ(zorvan_nw_message_append(handle.message, "ABCD", 4), 0);
  EXPECT_EQ(dataOf(handle.message), "xyzABCD");

  // Shrinks from 7 bytes to 4 and grows to 10. The six bytes gained must be zero; the cut-off
  // "BCD" must not show up again.
  EXPECT_EQ(zorvan_nw_message_resize(handle.message, 4), 0);
  EXPECT_EQ(zorvan_nw_message_resize(handle.message, 10), 0);
  // The length is passed because the literal holds zero bytes, at the first of which the string
  // would otherwise end.
  EXPECT_EQ(dataOf(handle.message), std::string("xyzA\0\0\0\0\0\0", 10));
  uint32_t capacity = 0;
  EXPECT_EQ(zorvan_nw_message_capacity(handle.message, &capacity), 0);
  EXPECT_GE(capacity, 10u);

  // Reserving raises the capacity alone; the data size stays 10.
  EXPECT_EQ(zorvan_nw_message_reserve(handle.message, 5000), 0);
  EXPECT_EQ(zorvan_nw_message_capacity(handle.message, &capacity), 0);
  EXPECT_GE(capacity, 5000u);
  EXPECT_EQ(dataOf(handle.message).size(), 10u);

  // Appending from null adds zero bytes, as creation does: 10 + 2 gives 12.
  EXPECT_EQ(zorvan_nw_message_append(handle.message, nullptr, 2), 0);
  EXPECT_EQ(dataOf(handle.message), std::string(12, '\0').replace(0, 4, "xyzA"));
  EXPECT_EQ(zorvan_nw_message_resize(handle.message, 0), 0);
  EXPECT_EQ(dataOf(handle.message), "");
}

TEST(NwMessageApi, SizeLimitsAtAndOnePastTheLimit) {
  Handle largest;
  ASSERT_EQ(zorvan_nw_message_new_request(1, limit, nullptr, &largest.message), 0);
  uint32_t size = 0;
  EXPECT_EQ(zorvan_nw_message_data_size(largest.message, &size), 0);
  EXPECT_EQ(size, limit);
  // The message is already full, so a single byte more is too much.
  EXPECT_EQ(zorvan_nw_message_append(largest.message, "a", 1),
            ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE);
  EXPECT_EQ(zorvan_nw_message_resize(largest.message, limit + 1),
            ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE);
  EXPECT_EQ(zorvan_nw_message_reserve(largest.message, limit + 1),
            ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE);
  // Reserving exactly the limit is still allowed.
  EXPECT_EQ(zorvan_nw_message_reserve(largest.message, limit), 0);
  EXPECT_EQ(zorvan_nw_message_resize(largest.message, 1), 0);

  Handle growing;
  ASSERT_EQ(zorvan_nw_message_new_event(1, 0, nullptr, &growing.message), 0);
  EXPECT_EQ(zorvan_nw_message_resize(growing.message, limit - 1), 0);
  // limit - 1 plus 2 is one past the limit. The append is refused as a whole: the size read below
  // is still limit - 1, not filled up with the first byte.
  EXPECT_EQ(zorvan_nw_message_append(growing.message, "ab", 2),
            ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE);
  // In 32 bits, limit - 1 plus 0xFFFFFFFF wraps to limit - 2, which would pass a plain comparison.
  // The source has nowhere near that many bytes, so the refusal must come before any copying.
  EXPECT_EQ(zorvan_nw_message_append(growing.message, "\xEE", 0xFFFFFFFF),
            ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE);
  EXPECT_EQ(zorvan_nw_message_data_size(growing.message, &size), 0);
  EXPECT_EQ(size, limit - 1);
  EXPECT_EQ(zorvan_nw_message_append(growing.message, "\xEE", 1), 0);
  EXPECT_EQ(zorvan_nw_message_data_size(growing.message, &size), 0);
  EXPECT_EQ(size, limit);
  uint8_t* data = nullptr;
  EXPECT_EQ(zorvan_nw_message_data(growing.message, &data), 0);
  // The last byte from the resize is still zero, and the appended byte sits right behind it, at
  // the last index allowed.
  EXPECT_EQ(data[limit - 2], 0);
  EXPECT_EQ(data[limit - 1], 0xEE);
  EXPECT_EQ(zorvan_nw_message_resize(growing.message, 0), 0);
}

TEST(NwMessageApi, EmptyHandleComesBeforeEveryOtherCheck) {
  // A handle object that exists but was given no message. It lives on the stack, so delete must
  // refuse it rather than free it.
  zorvan_nw_message empty{};
  // These start values are compared again at the end, to show that no refused call wrote to its
  // out argument.
  uint32_t u32 = 7;
  int16_t i16 = 7;
  bool flag = false;
  uint8_t* data = nullptr;
  // Several entries carry a second mistake, such as a null out pointer or a size past the limit.
  // INVALID_HANDLE must win over it.
  const std::vector<std::pair<const char*, std::function<zorvan_nw_status(zorvan_nw_message*)>>>
      calls = {
          {"delete", [](zorvan_nw_message* m) { return zorvan_nw_message_delete(m); }},
          {"set_compression_enable",
           [](zorvan_nw_message* m) { return zorvan_nw_message_set_compression_enable(m, true); }},
          {"command", [&](zorvan_nw_message* m) { return zorvan_nw_message_command(m, &u32); }},
          {"command, no out", [](zorvan_nw_message* m) { return zorvan_nw_message_command(m, nullptr); }},
          {"request_id", [&](zorvan_nw_message* m) { return zorvan_nw_message_request_id(m, &u32); }},
          {"is_error", [&](zorvan_nw_message* m) { return zorvan_nw_message_is_error(m, &flag); }},
          {"error_code", [&](zorvan_nw_message* m) { return zorvan_nw_message_error_code(m, &i16); }},
          {"get_type", [&](zorvan_nw_message* m) { return zorvan_nw_message_get_type(m, &u32); }},
          {"get_priority",
           [&](zorvan_nw_message* m) { return zorvan_nw_message_get_priority(m, &u32); }},
          {"set_priority", [](zorvan_nw_message* m) { return zorvan_nw_message_set_priority(m, 2); }},
          {"empty", [&](zorvan_nw_message* m) { return zorvan_nw_message_empty(m, &flag); }},
          {"resize, too large",
           [](zorvan_nw_message* m) { return zorvan_nw_message_resize(m, limit + 1); }},
          {"reserve", [](zorvan_nw_message* m) { return zorvan_nw_message_reserve(m, 1); }},
          {"append, too large",
           [](zorvan_nw_message* m) { return zorvan_nw_message_append(m, "a", limit + 1); }},
          {"capacity", [&](zorvan_nw_message* m) { return zorvan_nw_message_capacity(m, &u32); }},
          {"data", [&](zorvan_nw_message* m) { return zorvan_nw_message_data(m, &data); }},
          {"data_size", [&](zorvan_nw_message* m) { return zorvan_nw_message_data_size(m, &u32); }},
      };
  for (const auto& [name, call] : calls) {
    EXPECT_EQ(call(&empty), ZORVAN_NW_STATUS_INVALID_HANDLE) << name;
    EXPECT_EQ(call(nullptr), ZORVAN_NW_STATUS_INVALID_HANDLE) << name;
  }
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(i16, 7);
  EXPECT_EQ(data, nullptr);
}

TEST(NwMessageApi, NullOutPointersAreRefused) {
  Handle handle;
  ASSERT_EQ(zorvan_nw_message_new_request(1, 4, "data", &handle.message), 0);
  zorvan_nw_message* m = handle.message;
  EXPECT_EQ(zorvan_nw_message_command(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_request_id(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_is_error(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_error_code(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_get_type(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_get_priority(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_empty(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_capacity(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_data(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  EXPECT_EQ(zorvan_nw_message_data_size(m, nullptr), ZORVAN_NW_STATUS_NULL_POINTER);
  // The refused calls left the message usable and its payload unchanged.
  EXPECT_EQ(dataOf(m), "data");
}

TEST(NwMessageApi, CompressionSettingReachesTheMessage) {
  Handle handle;
  ASSERT_EQ(zorvan_nw_message_new_event(1, 0, nullptr, &handle.message), 0);
  // Compression is on unless switched off. The setting is read from the message behind the handle,
  // to show that the call reaches it.
  EXPECT_TRUE(messageOf(handle.message)->isCompressionEnabled());
  EXPECT_EQ(zorvan_nw_message_set_compression_enable(handle.message, false), 0);
  EXPECT_FALSE(messageOf(handle.message)->isCompressionEnabled());
}

TEST(NwMessageApi, DeletingOneHandleLeavesTheSharedMessage) {
  Handle first;
  ASSERT_EQ(zorvan_nw_message_new_event(1, 2, "ok", &first.message), 0);
  // As a connection or a second owner would hold it.
  zorvan_nw_message* second = newMessageHandle(first.message->message);
  EXPECT_EQ(zorvan_nw_message_delete(first.message), 0);
  // Keeps the Handle destructor from deleting the same handle again.
  first.message = nullptr;
  // The payload outlives the first handle because the second one still refers to the message. That
  // one is a raw pointer, so the test deletes it itself.
  EXPECT_EQ(dataOf(second), "ok");
  EXPECT_EQ(zorvan_nw_message_delete(second), 0);
}

TEST(NwMessageApi, MessagesWorkAfterTheLastFini) {
  // Starts the library and shuts it down again, so that the message below is created after a full
  // cycle rather than before any init.
  zorvan_nw_init();
  zorvan_nw_fini();
  Handle handle;
  EXPECT_EQ(zorvan_nw_message_new_request(1, 1, "x", &handle.message), 0);
  EXPECT_EQ(dataOf(handle.message), "x");
}
