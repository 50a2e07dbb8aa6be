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

/* Kinds of device-list events. */
enum {
  ZORVAN_USB_DEVICE_LIST_EVENT_ADDED = 1,
  ZORVAN_USB_DEVICE_LIST_EVENT_REMOVED = 2
};

/* Events of an opened device. 0 to 255 are bytes read on the event pipe,
 * delivered as their value, so bytes 4 and 5 arrive with the same codes as
 * the data-stream events. */
typedef uint32_t zorvan_usb_device_event;

enum {
  ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL = 4,
  ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR = 5,
  ZORVAN_USB_DEVICE_EVENT_REMOVED = 256,
  ZORVAN_USB_DEVICE_EVENT_STREAM_STARTED = 257,
  ZORVAN_USB_DEVICE_EVENT_STREAM_STOPPED = 258
};

/* One supported device in the list. The library creates these records
 * (zorvan_usb_get_device_list, device-list callbacks) with private data
 * after the public fields: read the fields, and pass the record itself, not
 * a copy, to zorvan_usb_open. A record outlives its device: the fields stay
 * readable, opening it fails. */
typedef struct _zorvan_usb_device_list_item {
  uint64_t id; /* unique in the process, never reused */
  uint16_t vendor_id;
  uint16_t product_id;
} zorvan_usb_device_list_item;

/* An opened device. */
typedef struct _zorvan_usb_device zorvan_usb_device;

/* The 16-byte record of zorvan_usb_get_device_descriptor: the fields of the
 * USB device descriptor after its first two bytes, in host byte order.
 * Byte 5 is not written. */
typedef struct _zorvan_usb_device_descriptor {
  uint16_t bcd_usb;
  uint8_t device_class;
  uint8_t device_sub_class;
  uint8_t device_protocol;
  uint8_t unused;
  uint16_t vendor_id;
  uint16_t product_id;
  uint16_t bcd_device;
  uint8_t manufacturer_string;
  uint8_t product_string;
  uint8_t serial_number_string;
  uint8_t configuration_count;
} zorvan_usb_device_descriptor;

typedef void (*zorvan_usb_device_list_callback)(int kind, const zorvan_usb_device_list_item* item,
                                                void* user_data);
typedef void (*zorvan_usb_device_callback)(zorvan_usb_device_event event, void* user_data);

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

/* The device list holds the supported devices that are plugged in: those
 * with the family's vendor id, and USB controllers waiting for firmware.
 * Hot-plugged devices join and leave it by themselves; devices present
 * before init join at the first zorvan_usb_update_device_list. */

/* A NULL-terminated array of new records, in list order; free it with
 * zorvan_usb_free_device_list. count is optional. */
int zorvan_usb_get_device_list(zorvan_usb_device_list_item*** list, uint64_t* count);
int zorvan_usb_free_device_list(zorvan_usb_device_list_item** list);
/* Adds supported devices on the bus that the list lacks; never removes. */
int zorvan_usb_update_device_list(void);

/* Callbacks run on the library's "usb-devicelist" thread, one at a time, in
 * registration order, with ZORVAN_USB_DEVICE_LIST_EVENT_* and a record valid
 * during the call. Ids start at 0. Deregistering from another thread waits
 * for a call of that callback in progress; a callback may deregister itself
 * (it then gets no further events). */
int zorvan_usb_register_device_list_event_callback(zorvan_usb_device_list_callback callback,
                                                   void* user_data, int* id);
int zorvan_usb_deregister_device_list_event_callback(int id);

/* Opens the item and claims its interface 0. The callback receives the
 * device's events on a thread of the device's own ("usb-deviceN"). */
int zorvan_usb_open(const zorvan_usb_device_list_item* item, zorvan_usb_device_callback callback,
                    void* user_data, zorvan_usb_device** device);
/* Frees the device; also works once it was removed. When it returns, the
 * device's callback is no longer running and is not called again, unless
 * close was called from that callback itself. After the last fini it gives
 * ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED and the handle stays valid for a
 * close after the next init, but the callback has ended all the same. */
int zorvan_usb_close(zorvan_usb_device* device);

/* Not provided by libusb devices: ZORVAN_USB_STATUS_NOT_SUPPORTED. */
int zorvan_usb_get_kernel_driver_version(zorvan_usb_device* device, void* version);
/* Writes a zorvan_usb_device_descriptor; size is the room at record. */
int zorvan_usb_get_device_descriptor(zorvan_usb_device* device, void* record, uint64_t size);
int zorvan_usb_get_max_packet_size(zorvan_usb_device* device, uint8_t endpoint, uint16_t* size);

/* direction: 0 host to device, 1 device to host; type: 0 standard, 1 class,
 * 2 vendor; recipient: 0 device, 1 interface, 2 endpoint, 3 other. length is
 * at most 0xFFFF; a transfer that moves fewer bytes gives
 * ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED. Time-out 1 s. */
int zorvan_usb_control_transfer(zorvan_usb_device* device, unsigned direction, unsigned type,
                                unsigned recipient, uint8_t request, uint16_t value,
                                uint16_t index, void* data, uint64_t length);

/* Move exactly length bytes, in pieces of at most 512 KiB with a 1 s time-out
 * each; a short piece ends the call with
 * ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED. Reads need an IN endpoint
 * (bit 7 set), writes an OUT endpoint. */
int zorvan_usb_interrupt_read(zorvan_usb_device* device, uint8_t endpoint, void* data,
                              uint64_t length);
int zorvan_usb_interrupt_write(zorvan_usb_device* device, uint8_t endpoint, const void* data,
                               uint64_t length);
int zorvan_usb_bulk_read(zorvan_usb_device* device, uint8_t endpoint, void* data,
                         uint64_t length);
int zorvan_usb_bulk_write(zorvan_usb_device* device, uint8_t endpoint, const void* data,
                          uint64_t length);

/* The event pipe reads the bulk IN endpoint continuously and delivers every
 * byte received as one device event, in order. */
int zorvan_usb_event_pipe_enable(zorvan_usb_device* device, uint8_t endpoint);
int zorvan_usb_event_pipe_disable(zorvan_usb_device* device);

/* A data stream reads a bulk IN endpoint without gaps into bufferCount
 * buffers of bufferSize bytes (at least one packet) with three transfers in
 * flight. Event 257 tells it started; event 4 that a buffer is full: take the
 * oldest with zorvan_usb_data_stream_buffer_lock, give it back with
 * zorvan_usb_data_stream_buffer_unlock. A stream that finds no free buffer,
 * or whose transfer comes back short or fails while the device is still
 * there, ends itself with event 5; the buffers already full stay lockable
 * until zorvan_usb_data_stream_stop, which waits for the transfers and posts
 * event 258. Needs a USB 2.0 device or newer
 * (ZORVAN_USB_STATUS_NOT_SUPPORTED otherwise). Lock and unlock are for one
 * consumer thread, not concurrent with start, stop or close. */
int zorvan_usb_data_stream_start(zorvan_usb_device* device, uint8_t endpoint, uint64_t bufferSize,
                                 uint64_t bufferCount);
int zorvan_usb_data_stream_stop(zorvan_usb_device* device);
/* ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY when no full buffer is waiting
 * or one is lent already; size receives bufferSize. */
int zorvan_usb_data_stream_buffer_lock(zorvan_usb_device* device, void** data, uint64_t* size);
/* ZORVAN_USB_STATUS_UNKNOWN_ERROR when nothing is lent. */
int zorvan_usb_data_stream_buffer_unlock(zorvan_usb_device* device);
/* Largest ring in bytes, and the device's stream rate in bytes per second. */
int zorvan_usb_data_stream_memory_size_max(zorvan_usb_device* device, uint64_t* size);
int zorvan_usb_data_stream_rate_max(zorvan_usb_device* device, uint64_t* rate);

/* Firmware loaders. They use control transfers of the opened device only.
 * The first failing transfer ends a load with its status; nothing is undone. */

/* FX2: hold the 8051 in reset, let it run, wait 50 ms for it. */
int zorvan_usb_fx2_reset(zorvan_usb_device* device);
/* Asks running FX2 firmware to re-enumerate (vendor request 0xD2). */
int zorvan_usb_fx2_renumerate(zorvan_usb_device* device);
/* Loads binary Intel HEX records (up to the first end-of-file record) into
 * an FX2 and starts them; a malformed image gives
 * ZORVAN_USB_STATUS_UNKNOWN_ERROR before anything is sent. */
int zorvan_usb_fx2_load_firmware(zorvan_usb_device* device, const uint8_t* image, uint64_t size);
/* Loads an FX3 boot image of wordCount 32-bit words (4-byte aligned) and
 * starts it; an image that is cut short, lacks its end section or fails its
 * checksum gives ZORVAN_USB_STATUS_UNKNOWN_ERROR before anything is sent. */
int zorvan_usb_fx3_load_firmware(zorvan_usb_device* device, const uint32_t* image,
                                 uint64_t wordCount);

/* USB DFU 1.1 download to interface 0 in blocks of 4096 bytes. progress
 * (optional) is called after each block with the share sent. A device that
 * reports an error gives ZORVAN_USB_STATUS_UNKNOWN_ERROR; one that stays
 * busy for more than 10 s with a block gives ZORVAN_USB_STATUS_TIMEOUT. */
int zorvan_usb_dfu_download(zorvan_usb_device* device, const void* data, uint64_t size,
                            void (*progress)(void* user_data, double fraction), void* user_data);
/* i.MX7 serial download: writes an SPL image (with its image vector table)
 * or a U-Boot image (with its legacy header) and starts it. 0 when the
 * processor took the jump; ZORVAN_USB_STATUS_UNKNOWN_ERROR for any failure,
 * a bad image included (found before anything is sent). */
int zorvan_usb_imx7_load_firmware_spl(zorvan_usb_device* device, const void* image,
                                      uint64_t size);
int zorvan_usb_imx7_load_firmware_uboot(zorvan_usb_device* device, const void* image,
                                        uint64_t size);
/* Not supported: ZORVAN_USB_STATUS_NOT_SUPPORTED for valid arguments. */
int zorvan_usb_lpc4370_load_firmware(zorvan_usb_device* device, const void* image,
                                     uint64_t size);

ZORVAN_END_DECLS

#endif
