/*
 * Checks the parts of the USB interface that need no open device: status texts, the version, the
 * mapping of libusb errors and the counting of init and fini. The count belongs to the whole
 * process, so several tests first assert that it is zero, and the one test that calls init must
 * bring it back to zero. A test that left a reference behind would make the others fail.
 */
#include "library.h"
#include "status.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>
#include <libusb.h>

#include <string>

using Zorvan::Usb::Library;
using Zorvan::Usb::mapLibusbError;

// The known codes run from -14 to 1. The values next to them, 2 and -15, and both ends of the int
// range must give an empty string and not a null pointer.
TEST(UsbFrame, StatusTextsCoverEveryCodeAndNothingElse) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
    {2, ""},
    {1, "Data stream buffer empty"},
    {0, "Success"},
    {-1, "Unknown error"},
    {-2, "Not supported error"},
    {-3, "Library not initialized error"},
    {-4, "No memory error"},
    {-5, "Invalid parameters error"},
    {-6, "Event pipe not active error"},
    {-7, "Event pipe active error"},
    {-8, "Stream buffer active error"},
    {-9, "Stream buffer not active error"},
    {-10, "Endpoint not supported error"},
    {-11, "Invalid endpoint direction error"},
    {-12, "Device removed error"},
    {-13, "Operation timed out"},
    {-14, "Not all data has been transferred"},
    {-15, ""},
    {INT32_MIN, ""},
    {INT32_MAX, ""},
  };
  for (const auto& c : cases) {
    const char* text = zorvan_usb_get_status_str(c.status);
    ASSERT_NE(text, nullptr) << c.status;
    EXPECT_STREQ(text, c.text) << c.status;
  }
}

TEST(UsbFrame, VersionWorksBeforeInit) {
  ASSERT_EQ(Library::initCount(), 0);
  const zorvan_version* version = zorvan_usb_get_version();
  // Both calls must return the same pointer, so the caller has nothing to free.
  ASSERT_EQ(version, zorvan_usb_get_version());
  EXPECT_EQ(version->version, 0x0001000500080000u);
  EXPECT_STREQ(version->extra, "");
}

TEST(UsbFrame, LibusbResultsMapToTimeOutOrGenericError) {
  EXPECT_EQ(mapLibusbError(LIBUSB_SUCCESS), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(mapLibusbError(LIBUSB_ERROR_TIMEOUT), ZORVAN_USB_STATUS_TIMEOUT);
  // Even LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_NO_MEM and LIBUSB_ERROR_NOT_SUPPORTED end up here,
  // although the library has status codes of its own for such cases.
  for (int error : {LIBUSB_ERROR_IO, LIBUSB_ERROR_INVALID_PARAM, LIBUSB_ERROR_ACCESS,
                    LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_NOT_FOUND, LIBUSB_ERROR_BUSY,
                    LIBUSB_ERROR_OVERFLOW, LIBUSB_ERROR_PIPE, LIBUSB_ERROR_INTERRUPTED,
                    LIBUSB_ERROR_NO_MEM, LIBUSB_ERROR_NOT_SUPPORTED, LIBUSB_ERROR_OTHER})
    EXPECT_EQ(mapLibusbError(error), ZORVAN_USB_STATUS_UNKNOWN_ERROR) << error;
}

TEST(UsbFrame, InitFiniNestAndAnUnmatchedFiniIsIgnored) {
  ASSERT_EQ(Library::current(), nullptr);
  zorvan_usb_fini();  // unmatched: must not make the next init a no-op
  EXPECT_EQ(Library::initCount(), 0);
  // The count goes 1, 2, 1, 0, 1, 0 from here on. Had the unmatched fini taken it to -1, this init
  // would only reach 0.
  zorvan_usb_init();
  ASSERT_NE(Library::current(), nullptr);
  zorvan_usb_init();
  zorvan_usb_fini();
  EXPECT_EQ(Library::initCount(), 1);
  EXPECT_NE(Library::current(), nullptr);
  zorvan_usb_fini();
  EXPECT_EQ(Library::current(), nullptr);
  zorvan_usb_init();
  EXPECT_NE(Library::current(), nullptr);
  zorvan_usb_fini();
  EXPECT_EQ(Library::initCount(), 0);
}

TEST(UsbFrame, EveryListAndDeviceFunctionAnswersNotInitialisedFirst) {
  ASSERT_EQ(Library::initCount(), 0);
  // Null handles and pointers everywhere: the initialisation check comes
  // before any argument check.
  zorvan_usb_device* device = nullptr;
  // Some arguments are wrong in other ways too: IN address 0x81 for writes, OUT address 0x01 for
  // reads, and a length of 0x10000, one more than a control transfer's 16-bit length field can
  // hold.
  const int results[] = {
    zorvan_usb_get_device_list(nullptr, nullptr),
    zorvan_usb_free_device_list(nullptr),
    zorvan_usb_update_device_list(),
    zorvan_usb_register_device_list_event_callback(nullptr, nullptr, nullptr),
    zorvan_usb_deregister_device_list_event_callback(0),
    zorvan_usb_open(nullptr, nullptr, nullptr, nullptr),
    zorvan_usb_close(nullptr),
    zorvan_usb_get_kernel_driver_version(device, nullptr),
    zorvan_usb_get_device_descriptor(device, nullptr, 0),
    zorvan_usb_get_max_packet_size(device, 0x81, nullptr),
    zorvan_usb_control_transfer(device, 1, 2, 0, 0, 0, 0, nullptr, 0x10000),
    zorvan_usb_interrupt_read(device, 0x01, nullptr, 0),
    zorvan_usb_interrupt_write(device, 0x81, nullptr, 0),
    zorvan_usb_bulk_read(device, 0x01, nullptr, 0),
    zorvan_usb_bulk_write(device, 0x81, nullptr, 0),
    zorvan_usb_event_pipe_enable(device, 0x02),
    zorvan_usb_event_pipe_disable(device),
  };
  // A failure names only the position in the list above, counted from 0, so "function 5" is
  // zorvan_usb_open.
  for (size_t i = 0; i < std::size(results); ++i)
    EXPECT_EQ(results[i], ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED) << "function " << i;
}
