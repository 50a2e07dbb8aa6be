/* libzorvan-usb: the instrument family's USB devices through libusb-1.0. */
#ifndef ZORVAN_USB_H
#define ZORVAN_USB_H

#include <zorvan/version.h>

/* Result of every function that returns a status. */
typedef int zorvan_usb_status;

enum {
  ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY = 1,
  ZORVAN_USB_STATUS_SUCCESS = 0,
  ZORVAN_USB_STATUS_UNKNOWN_ERROR = -1,
  ZORVAN_USB_STATUS_NOT_SUPPORTED = -2,
  ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED = -3,
  ZORVAN_USB_STATUS_NO_MEMORY = -4,
  ZORVAN_USB_STATUS_INVALID_PARAMETERS = -5,
  ZORVAN_USB_STATUS_EVENT_PIPE_NOT_ACTIVE = -6,
  ZORVAN_USB_STATUS_EVENT_PIPE_ACTIVE = -7,
  ZORVAN_USB_STATUS_STREAM_BUFFER_ACTIVE = -8,
  ZORVAN_USB_STATUS_STREAM_BUFFER_NOT_ACTIVE = -9,
  ZORVAN_USB_STATUS_ENDPOINT_NOT_SUPPORTED = -10,
  ZORVAN_USB_STATUS_INVALID_ENDPOINT_DIRECTION = -11,
  ZORVAN_USB_STATUS_DEVICE_REMOVED = -12,
  ZORVAN_USB_STATUS_TIMEOUT = -13,
  ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED = -14
};

ZORVAN_BEGIN_DECLS

/* Reference-counted start and stop. The first init starts the device list
 * and the USB event thread; the last fini stops them. A fini without a
 * matching init is ignored. */
void zorvan_usb_init(void);
void zorvan_usb_fini(void);

/* Static record 1.5.8.0; works without init. */
const zorvan_version* zorvan_usb_get_version(void);

/* Text of a status code; the empty string for unknown codes, never NULL.
 * Works without init. */
const char* zorvan_usb_get_status_str(int status);

ZORVAN_END_DECLS

#endif
