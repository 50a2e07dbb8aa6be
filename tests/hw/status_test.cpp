/*
 * Checks the last status that the library keeps for each thread, as a code and a text. The tests
 * write it with set_status or set_status_message and read it back through the two
 * zorvan_hw_get_last_status getters, which must run on the thread that wrote it. One table drives
 * the code-to-text check, and the remaining tests cover a fresh thread, two threads side by side,
 * and a message that replaces the table's text.
 */
#include "core/status.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace Zorvan;

namespace {

// An empty text means the getter returns an empty string and not null, since EXPECT_STREQ tells
// the two apart.
struct StatusTextCase {
  StatusCode code;
  const char* text;
};

// Every named code, the gaps in the table, the grouped initialisation codes
// and values just outside each range.
const StatusTextCase kStatusTexts[] = {
    {3, ""},
    {2, "VALUE_MODIFIED"},
    {1, "VALUE_CLIPPED"},
    {0, "SUCCESS"},
    {-1, "UNSUCCESSFUL"},
    {-2, "NOT_SUPPORTED"},
    {-3, "INVALID_HANDLE"},
    {-4, "INVALID_VALUE"},
    {-5, "INVALID_CHANNEL"},
    {-6, "INVALID_TRIGGER_SOURCE"},
    {-7, "INVALID_DEVICE_TYPE"},
    {-8, "INVALID_DEVICE_INDEX"},
    {-9, "INVALID_PRODUCT_ID"},
    {-10, "INVALID_DEVICE_SERIALNUMBER"},
    {-11, "OBJECT_GONE"},
    {-12, "INTERNAL_ADDRESS"},
    {-13, "NOT_CONTROLLABLE"},
    {-14, "BIT_ERROR"},
    {-15, "NO_ACKNOWLEDGE"},
    {-16, "INVALID_CONTAINED_DEVICE_SERIALNUMBER"},
    {-17, "INVALID_INPUT"},
    {-18, "INVALID_OUTPUT"},
    {-19, ""},
    {-20, "NOT_AVAILABLE"},
    {-21, "INVALID_FIRMWARE"},
    {-22, "INVALID_INDEX"},
    {-23, "INVALID_EEPROM"},
    {-24, "INITIALIZATION_FAILED"},
    {-25, "LIBRARY_NOT_INITIALIZED"},
    {-26, "NO_TRIGGER_ENABLED"},
    {-27, ""},
    {-28, ""},
    {-29, "SYNCHRONIZATION_FAILED"},
    {-30, "INVALID_KXCF_COMBINED_DEVICE"},
    {-31, "MEASUREMENT_RUNNING"},
    {-32, "WIRELESSTRIGGERMODULENOTCONNECTED"},
    {-33, "ZORVAN_HW_STATUS_WIRELESSTRIGGER_INVALID_MODULE_CONFIGURATION"},
    {-34, ""},
    {-10000, ""},
    {-10001, "INITIALIZATION_FAILED"},
    {-10004, "INITIALIZATION_FAILED"},
    {-10007, "INITIALIZATION_FAILED"},
    {-10008, ""},
    {INT32_MIN, ""},
    {INT32_MAX, ""},
};

class StatusText : public testing::TestWithParam<StatusTextCase> {};

TEST_P(StatusText, LastStatusStringIsTheCodesText) {
  set_status(GetParam().code);
  // Codes without a text, such as 3 or INT32_MIN, must also come back unaltered.
  EXPECT_EQ(zorvan_hw_get_last_status(), GetParam().code);
  EXPECT_STREQ(zorvan_hw_get_last_status_str(), GetParam().text);
  // Reading changes nothing.
  EXPECT_EQ(zorvan_hw_get_last_status(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(AllCodes, StatusText, testing::ValuesIn(kStatusTexts));

TEST(ThreadStatus, ANewThreadStartsWithSuccess) {
  // Starts at a value other than success, which is 0, so the check fails unless the thread really
  // read a success.
  int32_t status = -1;
  std::string text;
  std::thread([&] {
    status = zorvan_hw_get_last_status();
    // Copied into a string while the thread still runs, so the later comparison does not depend on
    // how long the returned pointer stays valid.
    text = zorvan_hw_get_last_status_str();
  }).join();
  EXPECT_EQ(status, ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(text, "SUCCESS");
}

TEST(ThreadStatus, EachThreadKeepsItsOwnStatus) {
  set_status(ZORVAN_HW_STATUS_INVALID_HANDLE);
  int32_t otherStatus = 0;
  std::string otherText;
  std::thread([&] {
    set_status_message(ZORVAN_HW_STATUS_NOT_SUPPORTED, "not on this thread");
    otherStatus = zorvan_hw_get_last_status();
    otherText = zorvan_hw_get_last_status_str();
  }).join();
  // The join has finished the other thread's write by now, so a status shared between threads
  // would show up in the checks of this thread's code and text below.
  EXPECT_EQ(otherStatus, ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(otherText, "not on this thread");
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  EXPECT_STREQ(zorvan_hw_get_last_status_str(), "INVALID_HANDLE");
}

TEST(ThreadStatus, AMessageStandsForTheTextUntilTheNextStatus) {
  set_status_message(ZORVAN_HW_STATUS_WIRELESSTRIGGERMODULENOTCONNECTED,
                     "Wireless trigger module not found in scope(42)");
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_WIRELESSTRIGGERMODULENOTCONNECTED);
  EXPECT_STREQ(zorvan_hw_get_last_status_str(), "Wireless trigger module not found in scope(42)");
  // The code is the same as before, so only dropping the message can change the text.
  set_status(ZORVAN_HW_STATUS_WIRELESSTRIGGERMODULENOTCONNECTED);
  EXPECT_STREQ(zorvan_hw_get_last_status_str(), "WIRELESSTRIGGERMODULENOTCONNECTED");
  // An empty message does not hide the table's text.
  set_status_message(ZORVAN_HW_STATUS_UNSUCCESSFUL, "");
  EXPECT_STREQ(zorvan_hw_get_last_status_str(), "UNSUCCESSFUL");
}

}  // namespace
