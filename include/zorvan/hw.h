/* libzorvan-hw: find, open and drive test and measurement instruments.
 *
 * Every function except init, fini, is_initialized, get_version, get_config,
 * the two last-status getters and do_adc_spur_compensation leaves a status
 * code for the calling thread, readable with zorvan_hw_get_last_status.
 * Objects are named by handles: non-zero 32-bit numbers that stay valid
 * until closed or until their instrument disappears.
 *
 * Any thread may call any function; each thread has its own last status.
 * Callbacks run on the library's threads: the device-list callbacks on its
 * event thread, an object's event callback on the instrument's event thread
 * (event 1, removed, on the thread that noticed the removal; event 8,
 * server status changed, on the server's connect thread or a network
 * thread). A callback on a network thread may do anything there and take
 * its time (connect its server, open an instrument, update the list, work
 * of its own): one that has not returned within 5 ms has another thread
 * carry the network on in its place until it returns, so other servers and
 * instruments go on; the cost is one thread for each callback that runs
 * that long, started 5 to 9 ms after it began and gone 20 to 25 ms after its
 * return as measured on a quiet machine, later on a loaded one (see the
 * README). */
#ifndef ZORVAN_HW_H
#define ZORVAN_HW_H

#include <zorvan/version.h>

/* Status codes: warnings are positive, errors negative. */
#define ZORVAN_HW_STATUS_VALUE_MODIFIED 2
#define ZORVAN_HW_STATUS_VALUE_CLIPPED 1
#define ZORVAN_HW_STATUS_SUCCESS 0
#define ZORVAN_HW_STATUS_UNSUCCESSFUL (-1)
#define ZORVAN_HW_STATUS_NOT_SUPPORTED (-2)
#define ZORVAN_HW_STATUS_INVALID_HANDLE (-3)
#define ZORVAN_HW_STATUS_INVALID_VALUE (-4)
#define ZORVAN_HW_STATUS_INVALID_CHANNEL (-5)
#define ZORVAN_HW_STATUS_INVALID_TRIGGER_SOURCE (-6)
#define ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE (-7)
#define ZORVAN_HW_STATUS_INVALID_DEVICE_INDEX (-8)
#define ZORVAN_HW_STATUS_INVALID_PRODUCT_ID (-9)
#define ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER (-10)
#define ZORVAN_HW_STATUS_OBJECT_GONE (-11)
#define ZORVAN_HW_STATUS_INTERNAL_ADDRESS (-12)
#define ZORVAN_HW_STATUS_NOT_CONTROLLABLE (-13)
#define ZORVAN_HW_STATUS_BIT_ERROR (-14)
#define ZORVAN_HW_STATUS_NO_ACKNOWLEDGE (-15)
#define ZORVAN_HW_STATUS_INVALID_CONTAINED_DEVICE_SERIALNUMBER (-16)
#define ZORVAN_HW_STATUS_INVALID_INPUT (-17)
#define ZORVAN_HW_STATUS_INVALID_OUTPUT (-18)
#define ZORVAN_HW_STATUS_NOT_AVAILABLE (-20)
#define ZORVAN_HW_STATUS_INVALID_FIRMWARE (-21)
#define ZORVAN_HW_STATUS_INVALID_INDEX (-22)
#define ZORVAN_HW_STATUS_INVALID_EEPROM (-23)
#define ZORVAN_HW_STATUS_INITIALIZATION_FAILED (-24)
#define ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED (-25)
#define ZORVAN_HW_STATUS_NO_TRIGGER_ENABLED (-26)
#define ZORVAN_HW_STATUS_SYNCHRONIZATION_FAILED (-29)
#define ZORVAN_HW_STATUS_INVALID_KXCF_COMBINED_DEVICE (-30)
#define ZORVAN_HW_STATUS_MEASUREMENT_RUNNING (-31)
#define ZORVAN_HW_STATUS_WIRELESSTRIGGERMODULENOTCONNECTED (-32)
#define ZORVAN_HW_STATUS_WIRELESSTRIGGER_INVALID_MODULE_CONFIGURATION (-33)
/* -10001 to -10007: an instrument failed to initialise; the value is the
 * negated failure code and its text is "INITIALIZATION_FAILED". */

/* Called with the user data given at registration, the event number and
 * its value: 1 removed, 2 data ready, 3 data overflow, 4 LinkTest completed,
 * 5 triggered, 6 generator burst completed, 7 generator controllable
 * changed, 8 server status changed, 9 EarthLock error (value: channel),
 * 11 battery status changed, 12 measurement ended by the hardware. */
typedef void (*zorvan_hw_event_callback)(void* data, uint32_t event, uint32_t value);

/* Device types cross the interface as masks: 1 oscilloscope, 2 generator. */
#define ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE 1u
#define ZORVAN_HW_DEVICETYPE_GENERATOR 2u

/* Called on the library's event thread with the user data given at
 * registration, the item's device-type mask and its serial number. */
typedef void (*zorvan_hw_devicelist_callback)(void* data, uint32_t device_types,
                                              uint32_t serial_number);

ZORVAN_BEGIN_DECLS

/* Reference-counted start and stop: the first init builds the library's
 * state; the last fini withdraws it, and calls made after it report
 * LIBRARY_NOT_INITIALIZED (-25), also those a callback still running
 * makes: a callback that loops on the library (polling
 * zorvan_hw_oscilloscope_is_data_ready until it is true, say) must leave
 * its loop on that status, or it never ends, and a fini made outside the
 * callbacks waits for it. Wherever it is called, the last fini switches
 * the caller's callbacks off (none begins once it has returned) and stops
 * server detection and USB hot-plug from taking new work. Called outside
 * the caller's callbacks, it then waits for the callbacks that run (one
 * inside a call of this library finishes that call normally): once it has
 * returned none runs, so the caller may free what they use, and may return
 * from main. A callback must therefore not wait for the thread that
 * finalises. Called inside a callback, it does not wait for the callbacks
 * that run (they may wait for it, and other callbacks may finish after it):
 * it waits only until each callback already on its way when the switch went
 * off has been called, which takes the library's own few steps. The state
 * is torn down, calling no callback, once no call holds it any more: at
 * once, on a thread of its own once the callbacks holding it have
 * returned, or as a call still in progress on another thread (another
 * callback's, or one of the caller's own threads') returns; that call
 * completes normally. Wherever the last fini was made, the process's exit
 * waits for that teardown from the moment the fini withdrew the state, also
 * while that fini still waits on another thread for the callbacks (up to
 * 30 s in all, however many finis came before). An init made meanwhile waits for a
 * teardown already under way on its own thread (up to 30 s), not for a
 * call that still holds the old state: it builds a new state at once, and
 * what the old state has open stays busy until that call has returned and
 * the old state is torn down. Until then the new state does not list a USB
 * instrument the old one has open (a lookup by serial number reports
 * INVALID_DEVICE_SERIALNUMBER); an update after that lists it. */
void zorvan_hw_init(void);
void zorvan_hw_fini(void);
bool zorvan_hw_is_initialized(void);
/* The version of the library running (the headers carry none: the version
 * built against is the package's, pkg-config --modversion zorvan-hw). */
const zorvan_version* zorvan_hw_get_version(void);
/* Copies up to length bytes of the 22-byte configuration record into
 * buffer (when given) and returns 22. */
uint32_t zorvan_hw_get_config(uint8_t* buffer, uint32_t length);

/* The calling thread's last status and its text; neither changes it. The
 * text stays valid until this thread's next call that sets a status. */
int32_t zorvan_hw_get_last_status(void);
const char* zorvan_hw_get_last_status_str(void);

/* Releases one use of a handle; the object goes with its last use. */
void zorvan_hw_object_close(uint32_t handle);
/* True (with SUCCESS) when a non-zero handle names no object any more. */
bool zorvan_hw_object_is_removed(uint32_t handle);
/* Interfaces of the handle's object, summed: 1 device, 2 oscilloscope,
 * 4 generator, 16 instrument server or item reached through one. */
uint64_t zorvan_hw_object_get_interfaces(uint32_t handle);
/* Replaces the object's event callback; NULL switches events off. Waits
 * while the previous callback is running on another thread. */
void zorvan_hw_object_set_event_callback(uint32_t handle, zorvan_hw_event_callback callback,
                                         void* data);

/* Removes the spurs of interleaved ADCs from count measured values in
 * place: subtracts the block's mean, then (for a non-zero count) the mean
 * of each of offset_phase_count interleave phases, scales each of
 * gain_phase_count phases to the sum of absolute values of the first phase
 * that has one, and adds the block's mean back. Needs no initialised
 * library and sets no status; NULL data does nothing. */
void zorvan_hw_do_adc_spur_compensation(double* data, uint64_t count, uint16_t offset_phase_count,
                                        uint16_t gain_phase_count);

/* The device list. Lookups hand out an item handle (the same handle again
 * for an item that has one); close each with zorvan_hw_object_close. */
uint32_t zorvan_hw_devicelist_get_count(void);
uint32_t zorvan_hw_devicelist_get_item_by_index(uint32_t index);
uint32_t zorvan_hw_devicelist_get_item_by_product_id(uint32_t product_id);
uint32_t zorvan_hw_devicelist_get_item_by_serial_number(uint32_t serial_number);
/* Removes the item with that serial number; an open item only with force.
 * Devices opened from it stay open. */
void zorvan_hw_devicelist_remove_device(uint32_t serial_number, bool force);
/* Removes every removable item that is not open. */
void zorvan_hw_devicelist_remove_unused_devices(void);
/* Rescans for instruments; blocks while instruments that received firmware
 * come back and while instrument servers connect. USB instruments join the
 * list here, and, while hot-plug detection is on, as they are plugged in. */
void zorvan_hw_devicelist_update(void);
/* Whether USB instruments that are plugged in are added to the list (off
 * at init; unplugged ones always leave it). */
bool zorvan_hw_devicelist_get_usb_hotplug_detect_enabled(void);
bool zorvan_hw_devicelist_set_usb_hotplug_detect_enabled(bool enabled);

/* Network items: the instrument server an item is reached through, and
 * the remote address and port of that server's connection (none while it
 * is not connected: the address gives NOT_SUPPORTED, the port 0 with
 * SUCCESS). Items of other kinds have no server: has_server answers false
 * with SUCCESS, the others NOT_SUPPORTED. get_server hands out a server
 * handle; close each. */
bool zorvan_hw_devicelistitem_has_server(uint32_t handle);
uint32_t zorvan_hw_devicelistitem_get_server(uint32_t handle);
uint32_t zorvan_hw_devicelistitem_get_ip_address(uint32_t handle, char* buffer, uint32_t length);
uint16_t zorvan_hw_devicelistitem_get_ip_port(uint32_t handle);

/* Instrument servers. The library keeps one list of them, in order of
 * addition, no two with the same URL; auto-detection adds the servers it
 * finds on the local networks and connects them in the background. A
 * detected server stays listed, with its one handle, when it stops
 * answering the discovery; one reported again while disconnected is
 * connected again. At most 1,024 detected servers are listed: when that
 * many are, one that never connected and stopped answering makes room for
 * a new one, and without such a one the new one is not listed. At most
 * 128 detected servers connect at once, none of them on a thread of its
 * own: a connect holds a library connect thread only while it sets up a
 * connection the network has made. The others wait their turn in state 1,
 * in the order they were found, those whose last connect failed behind the
 * rest. While others wait, a connect under way keeps its place for a turn
 * of 3 s, and none once its server has stopped answering the discovery, as
 * a waiting server that stopped answering is given up; with nobody waiting
 * a connect runs to the 30-s connect bound. A caller's background connect
 * (zorvan_hw_server_connect with async 1) holds a connect thread while the
 * network makes its connection (name lookup and TCP connect, at most the
 * 30-s bound), not while the server answers the set-up exchange, which
 * runs on the network threads; a finished connect leaves its thread parked
 * for the next one, up to 32 parked threads. With auto-detection on,
 * zorvan_hw_devicelist_update waits 1 s for servers to be found, then
 * while a listed server connects, at most 10 s more (inside a detected
 * server's added callback, not for that server, which begins to connect
 * once the callback has returned).
 * Lookups and adding hand out server handles (the same number again for
 * the same server); close each with zorvan_hw_object_close. A URL is the
 * text up to its first NUL or length bytes. The server functions also take
 * the handle of a network item and act on its server. Status: 0
 * disconnected, 1 connecting, 2 connected, 3 disconnecting; last error 1
 * when the last connect failed, 2 when the server announced more
 * instruments than one server may list (1,024; the rest are not listed). A refused or failed connect, disconnect or
 * remove returns 0 with SUCCESS. Texts go to buffer by the rule of the item
 * names; an empty text gives NOT_SUPPORTED. Event 8 tells of every status
 * change, event 1 of the removal. The added callback runs on the adding
 * thread, or on a library thread for detected servers. */
typedef void (*zorvan_hw_server_added_callback)(void* data, uint32_t handle);
uint8_t zorvan_hw_network_get_auto_detect_enabled(void);
uint8_t zorvan_hw_network_set_auto_detect_enabled(uint8_t enable);
uint8_t zorvan_hw_network_servers_add(const char* url, uint32_t length, uint32_t* handle);
uint8_t zorvan_hw_network_servers_remove(const char* url, uint32_t length, uint8_t force);
uint32_t zorvan_hw_network_servers_get_count(void);
uint32_t zorvan_hw_network_servers_get_by_index(uint32_t index);
uint32_t zorvan_hw_network_servers_get_by_url(const char* url, uint32_t length);
void zorvan_hw_network_servers_set_callback_added(zorvan_hw_server_added_callback callback,
                                                  void* data);
uint8_t zorvan_hw_server_connect(uint32_t handle, uint8_t asynchronous);
uint8_t zorvan_hw_server_disconnect(uint32_t handle, uint8_t force);
uint8_t zorvan_hw_server_remove(uint32_t handle, uint8_t force);
uint32_t zorvan_hw_server_get_status(uint32_t handle);
uint32_t zorvan_hw_server_get_last_error(uint32_t handle);
uint32_t zorvan_hw_server_get_url(uint32_t handle, char* buffer, uint32_t length);
uint32_t zorvan_hw_server_get_id(uint32_t handle, char* buffer, uint32_t length);
uint32_t zorvan_hw_server_get_ip_address(uint32_t handle, char* buffer, uint32_t length);
uint16_t zorvan_hw_server_get_ip_port(uint32_t handle);
uint32_t zorvan_hw_server_get_name(uint32_t handle, char* buffer, uint32_t length);
uint32_t zorvan_hw_server_get_description(uint32_t handle, char* buffer, uint32_t length);
/* major.minor.release.build followed by the extra text. */
uint32_t zorvan_hw_server_get_version(uint32_t handle, char* buffer, uint32_t length);

/* The demo instruments: simulated instruments that behave like the real
 * models. get_demo_device_info works without init and returns the models
 * one can ask for, ended by a record of zeros; the texts live as long as
 * the library. create_demo_device adds a demo of a model to the list and
 * returns its serial number (1 to 999), or 0 on failure; on success it
 * leaves the status as it was. */
typedef struct {
  uint32_t product_id;
  const char* name;
  const char* short_name;
} zorvan_hw_demo_info;

const zorvan_hw_demo_info* zorvan_hw_devicelist_get_demo_device_info(void);
uint32_t zorvan_hw_devicelist_create_demo_device(uint32_t product_id);

/* Joins two or more open oscilloscopes into one combined instrument: a new
 * removable item of the device list. The given oscilloscope handles are
 * removed; the members cannot be opened on their own until the combined
 * item is removed. Returns the new item's serial number, or 0. */
uint32_t zorvan_hw_devicelist_create_combined_device(const uint32_t* handles, uint32_t count);
/* The same, then opens the new item: returns the combined oscilloscope's
 * handle, or 0. */
uint32_t zorvan_hw_devicelist_create_and_open_combined_device(const uint32_t* handles,
                                                              uint32_t count);

/* Callbacks for items added to and removed from the list and for changes
 * of whether an item can be opened; NULL clears one. */
void zorvan_hw_devicelist_set_callback_device_added(zorvan_hw_devicelist_callback callback,
                                                    void* data);
void zorvan_hw_devicelist_set_callback_device_removed(zorvan_hw_devicelist_callback callback,
                                                      void* data);
void zorvan_hw_devicelist_set_callback_device_can_open_changed(
    zorvan_hw_devicelist_callback callback, void* data);

/* Device-list items. Texts go to buffer by one rule: as much as fits, always
 * NUL-terminated, and the result is the full length of the text. */
uint32_t zorvan_hw_devicelistitem_get_product_id(uint32_t handle);
uint32_t zorvan_hw_devicelistitem_get_name(uint32_t handle, char* buffer, uint32_t length);
uint32_t zorvan_hw_devicelistitem_get_name_short(uint32_t handle, char* buffer, uint32_t length);
uint32_t zorvan_hw_devicelistitem_get_name_shortest(uint32_t handle, char* buffer,
                                                    uint32_t length);
/* Day in bits 31..24, month in bits 23..16, year in bits 15..0. */
uint32_t zorvan_hw_devicelistitem_get_calibration_date(uint32_t handle);
uint32_t zorvan_hw_devicelistitem_get_serial_number(uint32_t handle);
/* Mask of the device types the item can be opened as. */
uint32_t zorvan_hw_devicelistitem_get_types(uint32_t handle);
bool zorvan_hw_devicelistitem_can_open(uint32_t handle, uint32_t device_type);
/* "" when the type is not open, "Local" when this process opened it,
 * "Unknown" or the name of the client holding it otherwise. */
uint32_t zorvan_hw_devicelistitem_opened_by(uint32_t handle, uint32_t device_type, char* buffer,
                                            uint32_t length);

bool zorvan_hw_devicelistitem_is_demo(uint32_t handle);

/* Opening an item hands out the handle of a new device object (0 on
 * failure); the item counts as open until that object is gone. open_device
 * takes one device-type mask bit and, for a type the item lacks, reports why
 * the instrument could not be set up. */
uint32_t zorvan_hw_devicelistitem_open_device(uint32_t handle, uint32_t device_type);
uint32_t zorvan_hw_devicelistitem_open_oscilloscope(uint32_t handle);
uint32_t zorvan_hw_devicelistitem_open_generator(uint32_t handle);

/* Instruments an item is made of, such as the members of a combined
 * instrument, each named by its own serial number. The serial numbers go to
 * buffer as far as length reaches; the result is their count (a null buffer
 * only counts). Items of other kinds report NOT_SUPPORTED; a serial number
 * that names no contained instrument INVALID_CONTAINED_DEVICE_SERIALNUMBER.
 * Names go out by the rule of the item names; the calibration date answers
 * NOT_SUPPORTED whenever it is 0. */
uint32_t zorvan_hw_devicelistitem_get_contained_serial_numbers(uint32_t handle, uint32_t* buffer,
                                                               uint32_t length);
uint32_t zorvan_hw_devicelistitemcombined_get_product_id(uint32_t handle, uint32_t serial_number);
uint32_t zorvan_hw_devicelistitemcombined_get_name(uint32_t handle, uint32_t serial_number,
                                                   char* buffer, uint32_t length);
uint32_t zorvan_hw_devicelistitemcombined_get_name_short(uint32_t handle, uint32_t serial_number,
                                                         char* buffer, uint32_t length);
uint32_t zorvan_hw_devicelistitemcombined_get_name_shortest(uint32_t handle,
                                                            uint32_t serial_number, char* buffer,
                                                            uint32_t length);
/* Day in bits 31..24, month in bits 23..16, year in bits 15..0. */
uint32_t zorvan_hw_devicelistitemcombined_get_calibration_date(uint32_t handle,
                                                               uint32_t serial_number);
uint16_t zorvan_hw_devicelistitemcombined_get_oscilloscope_channel_count(uint32_t handle,
                                                                         uint32_t serial_number);

/* Opened devices (oscilloscopes and generators). Texts go to buffer by the
 * rule of the item names. get_type: 1 oscilloscope, 2 generator. Address and
 * port exist for instruments reached over the network only. */
uint32_t zorvan_hw_device_get_type(uint32_t handle);
uint32_t zorvan_hw_device_get_product_id(uint32_t handle);
uint32_t zorvan_hw_device_get_serial_number(uint32_t handle);
/* Day in bits 31..24, month in bits 23..16, year in bits 15..0. */
uint32_t zorvan_hw_device_get_calibration_date(uint32_t handle);
uint32_t zorvan_hw_device_get_name(uint32_t handle, char* buffer, uint32_t length);
uint32_t zorvan_hw_device_get_name_short(uint32_t handle, char* buffer, uint32_t length);
uint32_t zorvan_hw_device_get_name_shortest(uint32_t handle, char* buffer, uint32_t length);
uint32_t zorvan_hw_device_get_ip_address(uint32_t handle, char* buffer, uint32_t length);
uint16_t zorvan_hw_device_get_ip_port(uint32_t handle);

/* The battery of a device's instrument as last reported. Without a battery,
 * or for a value not reported yet, the answer is -1 (false for the flags)
 * with NOT_SUPPORTED; has_battery then answers false with SUCCESS. The _ex
 * forms take a serial number: the device's own, or that of one member of a
 * combined device (another serial number on a single device: NOT_SUPPORTED;
 * once the device's item has left the list: INVALID_DEVICE_SERIALNUMBER). */
bool zorvan_hw_device_has_battery(uint32_t handle);
bool zorvan_hw_device_has_battery_ex(uint32_t handle, uint32_t serial_number);
int8_t zorvan_hw_device_get_battery_charge(uint32_t handle);
int8_t zorvan_hw_device_get_battery_charge_ex(uint32_t handle, uint32_t serial_number);
int32_t zorvan_hw_device_get_battery_time_to_empty(uint32_t handle);
int32_t zorvan_hw_device_get_battery_time_to_empty_ex(uint32_t handle, uint32_t serial_number);
int32_t zorvan_hw_device_get_battery_time_to_full(uint32_t handle);
int32_t zorvan_hw_device_get_battery_time_to_full_ex(uint32_t handle, uint32_t serial_number);
bool zorvan_hw_device_is_battery_charger_connected(uint32_t handle);
bool zorvan_hw_device_is_battery_charger_connected_ex(uint32_t handle, uint32_t serial_number);
bool zorvan_hw_device_is_battery_charging(uint32_t handle);
bool zorvan_hw_device_is_battery_charging_ex(uint32_t handle, uint32_t serial_number);
bool zorvan_hw_device_is_battery_broken(uint32_t handle);
bool zorvan_hw_device_is_battery_broken_ex(uint32_t handle, uint32_t serial_number);

/* Trigger inputs and outputs of a device, by index. Kinds, events and
 * measure modes are single-bit masks (bit n for number n; measure modes:
 * 1 stream, 2 block). Index-by-id answers 0xFFFF for no such id. An
 * oscilloscope's inputs are usable in block mode only: elsewhere the calls
 * that need them report NOT_AVAILABLE. */
uint16_t zorvan_hw_device_trigger_get_input_count(uint32_t handle);
uint16_t zorvan_hw_device_trigger_get_input_index_by_id(uint32_t handle, uint32_t id);
bool zorvan_hw_device_trigger_input_is_available(uint32_t handle, uint16_t input);
bool zorvan_hw_oscilloscope_trigger_input_is_available_ex(uint32_t handle, uint16_t input,
                                                          uint32_t measure_mode);
bool zorvan_hw_device_trigger_input_get_enabled(uint32_t handle, uint16_t input);
bool zorvan_hw_device_trigger_input_set_enabled(uint32_t handle, uint16_t input, bool value);
uint32_t zorvan_hw_device_trigger_input_get_id(uint32_t handle, uint16_t input);
uint32_t zorvan_hw_device_trigger_input_get_name(uint32_t handle, uint16_t input, char* buffer,
                                                 uint32_t length);
uint64_t zorvan_hw_device_trigger_input_get_kinds(uint32_t handle, uint16_t input);
uint64_t zorvan_hw_oscilloscope_trigger_input_get_kinds_ex(uint32_t handle, uint16_t input,
                                                           uint32_t measure_mode);
uint64_t zorvan_hw_device_trigger_input_get_kind(uint32_t handle, uint16_t input);
uint64_t zorvan_hw_device_trigger_input_set_kind(uint32_t handle, uint16_t input, uint64_t value);
bool zorvan_hw_oscilloscope_trigger_input_is_triggered(uint32_t handle, uint16_t input);
uint16_t zorvan_hw_device_trigger_get_output_count(uint32_t handle);
uint16_t zorvan_hw_device_trigger_get_output_index_by_id(uint32_t handle, uint32_t id);
bool zorvan_hw_device_trigger_output_get_enabled(uint32_t handle, uint16_t output);
bool zorvan_hw_device_trigger_output_set_enabled(uint32_t handle, uint16_t output, bool value);
uint32_t zorvan_hw_device_trigger_output_get_id(uint32_t handle, uint16_t output);
uint32_t zorvan_hw_device_trigger_output_get_name(uint32_t handle, uint16_t output, char* buffer,
                                                  uint32_t length);
uint64_t zorvan_hw_device_trigger_output_get_events(uint32_t handle, uint16_t output);
uint64_t zorvan_hw_device_trigger_output_get_event(uint32_t handle, uint16_t output);
uint64_t zorvan_hw_device_trigger_output_set_event(uint32_t handle, uint16_t output,
                                                   uint64_t value);
/* Fires an output set to the manual event (mask 0x20). */
bool zorvan_hw_device_trigger_output_trigger(uint32_t handle, uint16_t output);
bool zorvan_hw_device_has_wireless_trigger_module(uint32_t handle);

/* Oscilloscopes. Every oscilloscope function takes the handle of an opened
 * oscilloscope first and leaves a status. Choices from a family cross the
 * interface as the bit 1 << index: measure modes 1 stream, 2 block;
 * auto-resolution modes 1 off, 2 native resolutions only, 4 all; clock
 * sources 1 external, 2 internal; clock outputs 1 disabled, 2 sample
 * clock, 4 fixed frequency. Setters return the value read back and report a request that
 * was not taken as asked with VALUE_CLIPPED, VALUE_MODIFIED or
 * INVALID_VALUE; verify functions answer what a setter would store and
 * change nothing; _ex forms answer for the context of their extra
 * arguments. A channel set is an array of bool with its length; channels
 * beyond it count as false. Lists are copied into list as far as length
 * reaches and the full count is returned. A trigger time-out of -1 waits
 * for ever.
 *
 * Run control and measurement state. */
bool zorvan_hw_oscilloscope_start(uint32_t handle);
bool zorvan_hw_oscilloscope_stop(uint32_t handle);
bool zorvan_hw_oscilloscope_force_trigger(uint32_t handle);
bool zorvan_hw_oscilloscope_is_data_ready(uint32_t handle);
bool zorvan_hw_oscilloscope_is_data_overflow(uint32_t handle);
bool zorvan_hw_oscilloscope_is_running(uint32_t handle);
bool zorvan_hw_oscilloscope_is_triggered(uint32_t handle);
bool zorvan_hw_oscilloscope_is_timeout_triggered(uint32_t handle);
bool zorvan_hw_oscilloscope_is_force_triggered(uint32_t handle);

/* Acquisition settings. */
uint32_t zorvan_hw_oscilloscope_get_measure_modes(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_get_measure_mode(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_set_measure_mode(uint32_t handle, uint32_t value);
uint32_t zorvan_hw_oscilloscope_get_auto_resolution_modes(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_get_auto_resolution_mode(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_set_auto_resolution_mode(uint32_t handle, uint32_t value);
uint32_t zorvan_hw_oscilloscope_get_resolutions(uint32_t handle, uint8_t* list, uint32_t length);
uint8_t zorvan_hw_oscilloscope_get_resolution(uint32_t handle);
uint8_t zorvan_hw_oscilloscope_set_resolution(uint32_t handle, uint8_t value);
bool zorvan_hw_oscilloscope_is_resolution_enhanced(uint32_t handle);
bool zorvan_hw_oscilloscope_is_resolution_enhanced_ex(uint32_t handle, uint8_t value);
double zorvan_hw_oscilloscope_get_pre_sample_ratio(uint32_t handle);
double zorvan_hw_oscilloscope_set_pre_sample_ratio(uint32_t handle, double value);
uint64_t zorvan_hw_oscilloscope_get_record_length_max(uint32_t handle);
uint64_t zorvan_hw_oscilloscope_get_record_length_max_ex(uint32_t handle, uint32_t measure_mode,
                                                         uint8_t resolution);
uint64_t zorvan_hw_oscilloscope_get_record_length(uint32_t handle);
uint64_t zorvan_hw_oscilloscope_set_record_length(uint32_t handle, uint64_t value);
uint64_t zorvan_hw_oscilloscope_verify_record_length(uint32_t handle, uint64_t value);
uint64_t zorvan_hw_oscilloscope_verify_record_length_ex(uint32_t handle, uint64_t value,
                                                        uint32_t measure_mode, uint8_t resolution,
                                                        const bool* channel_enabled,
                                                        uint16_t channel_count);
double zorvan_hw_oscilloscope_get_sample_rate_max(uint32_t handle);
double zorvan_hw_oscilloscope_get_sample_rate(uint32_t handle);
double zorvan_hw_oscilloscope_set_sample_rate(uint32_t handle, double value);
double zorvan_hw_oscilloscope_verify_sample_rate(uint32_t handle, double value);
double zorvan_hw_oscilloscope_verify_sample_rate_ex(uint32_t handle, double value,
                                                    uint32_t measure_mode, uint8_t resolution,
                                                    const bool* channel_enabled,
                                                    uint16_t channel_count);
/* Verifies count rates in place. */
void zorvan_hw_oscilloscope_verify_sample_rates_ex(uint32_t handle, double* values, uint32_t count,
                                                   uint32_t measure_mode,
                                                   uint32_t auto_resolution_mode,
                                                   uint8_t resolution, const bool* channel_enabled,
                                                   uint16_t channel_count);
uint32_t zorvan_hw_oscilloscope_get_segment_count_max(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_get_segment_count_max_ex(uint32_t handle, uint32_t measure_mode);
uint32_t zorvan_hw_oscilloscope_get_segment_count(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_set_segment_count(uint32_t handle, uint32_t value);
uint32_t zorvan_hw_oscilloscope_verify_segment_count(uint32_t handle, uint32_t value);
uint32_t zorvan_hw_oscilloscope_verify_segment_count_ex(uint32_t handle, uint32_t value,
                                                        uint32_t measure_mode,
                                                        uint64_t record_length,
                                                        const bool* channel_enabled,
                                                        uint16_t channel_count);
bool zorvan_hw_oscilloscope_has_trigger(uint32_t handle);
bool zorvan_hw_oscilloscope_has_trigger_ex(uint32_t handle, uint32_t measure_mode);
double zorvan_hw_oscilloscope_trigger_get_timeout(uint32_t handle);
double zorvan_hw_oscilloscope_trigger_set_timeout(uint32_t handle, double value);
double zorvan_hw_oscilloscope_trigger_verify_timeout(uint32_t handle, double value);
double zorvan_hw_oscilloscope_trigger_verify_timeout_ex(uint32_t handle, double value,
                                                        uint32_t measure_mode, double sample_rate);
bool zorvan_hw_oscilloscope_trigger_has_delay(uint32_t handle);
bool zorvan_hw_oscilloscope_trigger_has_delay_ex(uint32_t handle, uint32_t measure_mode);
double zorvan_hw_oscilloscope_trigger_get_delay_max(uint32_t handle);
double zorvan_hw_oscilloscope_trigger_get_delay_max_ex(uint32_t handle, uint32_t measure_mode,
                                                       double sample_rate);
double zorvan_hw_oscilloscope_trigger_get_delay(uint32_t handle);
double zorvan_hw_oscilloscope_trigger_set_delay(uint32_t handle, double value);
double zorvan_hw_oscilloscope_trigger_verify_delay(uint32_t handle, double value);
double zorvan_hw_oscilloscope_trigger_verify_delay_ex(uint32_t handle, double value,
                                                      uint32_t measure_mode, double sample_rate);
bool zorvan_hw_oscilloscope_has_presamples_valid(uint32_t handle);
bool zorvan_hw_oscilloscope_has_presamples_valid_ex(uint32_t handle, uint32_t measure_mode);
bool zorvan_hw_oscilloscope_get_presamples_valid(uint32_t handle);
bool zorvan_hw_oscilloscope_set_presamples_valid(uint32_t handle, bool value);

/* Clocks; only the external source and the fixed-frequency output have a
 * frequency. */
uint32_t zorvan_hw_oscilloscope_get_clock_sources(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_get_clock_source(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_set_clock_source(uint32_t handle, uint32_t value);
uint32_t zorvan_hw_oscilloscope_get_clock_source_frequencies(uint32_t handle, double* list,
                                                             uint32_t length);
uint32_t zorvan_hw_oscilloscope_get_clock_source_frequencies_ex(uint32_t handle,
                                                                uint32_t clock_source,
                                                                double* list, uint32_t length);
double zorvan_hw_oscilloscope_get_clock_source_frequency(uint32_t handle);
double zorvan_hw_oscilloscope_set_clock_source_frequency(uint32_t handle, double value);
uint32_t zorvan_hw_oscilloscope_get_clock_outputs(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_get_clock_output(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_set_clock_output(uint32_t handle, uint32_t value);
uint32_t zorvan_hw_oscilloscope_get_clock_output_frequencies(uint32_t handle, double* list,
                                                             uint32_t length);
uint32_t zorvan_hw_oscilloscope_get_clock_output_frequencies_ex(uint32_t handle,
                                                                uint32_t clock_output,
                                                                double* list, uint32_t length);
double zorvan_hw_oscilloscope_get_clock_output_frequency(uint32_t handle);
double zorvan_hw_oscilloscope_set_clock_output_frequency(uint32_t handle, double value);

/* LinkTest: results are given out once per completed run, one per channel:
 * 1 or 2 as the instrument reports them, 0 for anything else. */
bool zorvan_hw_oscilloscope_has_linktest(uint32_t handle);
bool zorvan_hw_oscilloscope_channel_has_linktest(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_is_linktest_completed(uint32_t handle);
bool zorvan_hw_oscilloscope_start_linktest(uint32_t handle);
bool zorvan_hw_oscilloscope_start_linktest_ex(uint32_t handle, const bool* channel_enabled,
                                              uint16_t channel_count);
uint16_t zorvan_hw_oscilloscope_get_linktest_data(uint32_t handle, int8_t* buffer,
                                                  uint16_t channel_count);

/* Data: each measurement can be read once. buffers holds one pointer per
 * channel from channel 0 on; NULL skips a channel. The result is the number
 * of samples written per channel; fewer than length sets VALUE_CLIPPED. */
uint64_t zorvan_hw_oscilloscope_get_data(uint32_t handle, float** buffers, uint16_t channel_count,
                                         uint64_t start, uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_1ch(uint32_t handle, float* buffer_ch1, uint64_t start,
                                             uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_2ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             uint64_t start, uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_3ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, uint64_t start, uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_4ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4, uint64_t start,
                                             uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_5ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4,
                                             float* buffer_ch5, uint64_t start, uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_6ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4,
                                             float* buffer_ch5, float* buffer_ch6, uint64_t start,
                                             uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_7ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4,
                                             float* buffer_ch5, float* buffer_ch6,
                                             float* buffer_ch7, uint64_t start, uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_8ch(uint32_t handle, float* buffer_ch1, float* buffer_ch2,
                                             float* buffer_ch3, float* buffer_ch4,
                                             float* buffer_ch5, float* buffer_ch6,
                                             float* buffer_ch7, float* buffer_ch8, uint64_t start,
                                             uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw(uint32_t handle, void** buffers,
                                             uint16_t channel_count, uint64_t start,
                                             uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw_1ch(uint32_t handle, void* buffer_ch1, uint64_t start,
                                                 uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw_2ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, uint64_t start,
                                                 uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw_3ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 uint64_t start, uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw_4ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, uint64_t start,
                                                 uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw_5ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, void* buffer_ch5,
                                                 uint64_t start, uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw_6ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, void* buffer_ch5,
                                                 void* buffer_ch6, uint64_t start,
                                                 uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw_7ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, void* buffer_ch5,
                                                 void* buffer_ch6, void* buffer_ch7,
                                                 uint64_t start, uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_data_raw_8ch(uint32_t handle, void* buffer_ch1,
                                                 void* buffer_ch2, void* buffer_ch3,
                                                 void* buffer_ch4, void* buffer_ch5,
                                                 void* buffer_ch6, void* buffer_ch7,
                                                 void* buffer_ch8, uint64_t start,
                                                 uint64_t length);
uint64_t zorvan_hw_oscilloscope_get_valid_pre_sample_count(uint32_t handle);
/* The range the data of the last start covers; NULL pointers are skipped.
 * Raw types: 1 << (code - 1) for int8 (1) to float64 (10). */
bool zorvan_hw_oscilloscope_channel_is_range_max_reachable(uint32_t handle, uint16_t ch);
void zorvan_hw_oscilloscope_channel_get_data_value_range(uint32_t handle, uint16_t ch, double* min,
                                                         double* max);
double zorvan_hw_oscilloscope_channel_get_data_value_max(uint32_t handle, uint16_t ch);
double zorvan_hw_oscilloscope_channel_get_data_value_min(uint32_t handle, uint16_t ch);
uint32_t zorvan_hw_oscilloscope_channel_get_data_raw_type(uint32_t handle, uint16_t ch);
void zorvan_hw_oscilloscope_channel_get_data_raw_value_range(uint32_t handle, uint16_t ch,
                                                             int64_t* min, int64_t* zero,
                                                             int64_t* max);
int64_t zorvan_hw_oscilloscope_channel_get_data_raw_value_max(uint32_t handle, uint16_t ch);
int64_t zorvan_hw_oscilloscope_channel_get_data_raw_value_zero(uint32_t handle, uint16_t ch);
int64_t zorvan_hw_oscilloscope_channel_get_data_raw_value_min(uint32_t handle, uint16_t ch);

/* Channels, numbered from 0; a number not below the count is
 * INVALID_CHANNEL. Couplings, connector types (1, 2, 4), trigger kinds,
 * level modes and conditions are bit masks too, 1 << index:
 * - couplings (64-bit): 0 DC volt, 1 AC volt, 2 DC ampere, 3 AC ampere,
 *   4 ohm; a range r spans -r to r, for ohm 0 to r;
 * - trigger kinds (64-bit): 0 rising edge, 1 falling edge, 2 inside window,
 *   3 outside window, 4 any edge, 5 enter window, 6 exit window, 7 pulse
 *   width positive, 8 pulse width negative, 9 kind 9 (two levels), 10 runt
 *   pulse positive, 11 runt pulse negative, 12 runt pulse either,
 *   13 interval rising, 14 interval falling;
 * - trigger level modes: 0 relative (levels are fractions 0 to 1 of the
 *   range, 0 its bottom), 1 absolute (in the range's unit);
 * - trigger conditions (time qualifiers): 0 none, 1 shorter than, 2 longer
 *   than (one trigger time each), 3 inside an interval, 4 outside an
 *   interval (two trigger times each). */
uint16_t zorvan_hw_oscilloscope_get_channel_count(uint32_t handle);
bool zorvan_hw_oscilloscope_channel_is_available(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_is_available_ex(uint32_t handle, uint16_t ch,
                                                    uint32_t measure_mode, uint8_t resolution,
                                                    const bool* channel_enabled,
                                                    uint16_t channel_count, double sample_rate);
bool zorvan_hw_oscilloscope_channel_get_auto_ranging(uint32_t handle, uint16_t ch);
uint32_t zorvan_hw_oscilloscope_channel_get_connector_type(uint32_t handle, uint16_t ch);
uint64_t zorvan_hw_oscilloscope_channel_get_couplings(uint32_t handle, uint16_t ch);
uint64_t zorvan_hw_oscilloscope_channel_get_coupling(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_get_enabled(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_is_differential(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_is_isolated(uint32_t handle, uint16_t ch);
double zorvan_hw_oscilloscope_channel_get_impedance(uint32_t handle, uint16_t ch);
uint32_t zorvan_hw_oscilloscope_channel_get_bandwidths(uint32_t handle, uint16_t ch, double* list,
                                                       uint32_t length);
double zorvan_hw_oscilloscope_channel_get_bandwidth(uint32_t handle, uint16_t ch);
uint32_t zorvan_hw_oscilloscope_channel_get_ranges(uint32_t handle, uint16_t ch, double* list,
                                                   uint32_t length);
uint32_t zorvan_hw_oscilloscope_channel_get_ranges_ex(uint32_t handle, uint16_t ch,
                                                      uint64_t coupling, double* list,
                                                      uint32_t length);
double zorvan_hw_oscilloscope_channel_get_range(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_set_auto_ranging(uint32_t handle, uint16_t ch, bool value);
uint64_t zorvan_hw_oscilloscope_channel_set_coupling(uint32_t handle, uint16_t ch, uint64_t value);
bool zorvan_hw_oscilloscope_channel_set_enabled(uint32_t handle, uint16_t ch, bool value);
double zorvan_hw_oscilloscope_channel_set_bandwidth(uint32_t handle, uint16_t ch, double value);
double zorvan_hw_oscilloscope_channel_set_range(uint32_t handle, uint16_t ch, double value);
bool zorvan_hw_oscilloscope_channel_has_earthlock(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_get_earthlock_enabled(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_set_earthlock_enabled(uint32_t handle, uint16_t ch,
                                                          bool value);
double zorvan_hw_oscilloscope_channel_get_earthlock_threshold_min(uint32_t handle, uint16_t ch);
double zorvan_hw_oscilloscope_channel_get_earthlock_threshold_max(uint32_t handle, uint16_t ch);
double zorvan_hw_oscilloscope_channel_get_earthlock_threshold(uint32_t handle, uint16_t ch);
double zorvan_hw_oscilloscope_channel_set_earthlock_threshold(uint32_t handle, uint16_t ch,
                                                              double value);
double zorvan_hw_oscilloscope_channel_verify_earthlock_threshold(uint32_t handle, uint16_t ch,
                                                                 double value);
bool zorvan_hw_oscilloscope_channel_has_trigger(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_has_trigger_ex(uint32_t handle, uint16_t ch,
                                                   uint32_t measure_mode);
bool zorvan_hw_oscilloscope_channel_trigger_is_available(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_trigger_is_available_ex(
    uint32_t handle, uint16_t ch, uint32_t measure_mode, uint8_t resolution,
    const bool* channel_enabled, const bool* channel_trigger_enabled, uint16_t channel_count,
    double sample_rate);
bool zorvan_hw_oscilloscope_channel_trigger_is_triggered(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_trigger_get_enabled(uint32_t handle, uint16_t ch);
bool zorvan_hw_oscilloscope_channel_trigger_set_enabled(uint32_t handle, uint16_t ch, bool value);
uint64_t zorvan_hw_oscilloscope_channel_trigger_get_kinds(uint32_t handle, uint16_t ch);
uint64_t zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex(uint32_t handle, uint16_t ch,
                                                             uint32_t measure_mode);
uint64_t zorvan_hw_oscilloscope_channel_trigger_get_kind(uint32_t handle, uint16_t ch);
uint64_t zorvan_hw_oscilloscope_channel_trigger_set_kind(uint32_t handle, uint16_t ch,
                                                         uint64_t value);
uint32_t zorvan_hw_oscilloscope_channel_trigger_get_level_modes(uint32_t handle, uint16_t ch);
uint32_t zorvan_hw_oscilloscope_channel_trigger_get_level_mode(uint32_t handle, uint16_t ch);
uint32_t zorvan_hw_oscilloscope_channel_trigger_set_level_mode(uint32_t handle, uint16_t ch,
                                                               uint32_t value);
uint32_t zorvan_hw_oscilloscope_channel_trigger_get_level_count(uint32_t handle, uint16_t ch);
double zorvan_hw_oscilloscope_channel_trigger_get_level(uint32_t handle, uint16_t ch,
                                                        uint32_t index);
double zorvan_hw_oscilloscope_channel_trigger_set_level(uint32_t handle, uint16_t ch,
                                                        uint32_t index, double value);
uint32_t zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count(uint32_t handle, uint16_t ch);
double zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(uint32_t handle, uint16_t ch,
                                                             uint32_t index);
double zorvan_hw_oscilloscope_channel_trigger_set_hysteresis(uint32_t handle, uint16_t ch,
                                                             uint32_t index, double value);
uint32_t zorvan_hw_oscilloscope_channel_trigger_get_conditions(uint32_t handle, uint16_t ch);
uint32_t zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex(uint32_t handle, uint16_t ch,
                                                                  uint32_t measure_mode,
                                                                  uint64_t trigger_kind);
uint32_t zorvan_hw_oscilloscope_channel_trigger_get_condition(uint32_t handle, uint16_t ch);
uint32_t zorvan_hw_oscilloscope_channel_trigger_set_condition(uint32_t handle, uint16_t ch,
                                                              uint32_t value);
uint32_t zorvan_hw_oscilloscope_channel_trigger_get_time_count(uint32_t handle, uint16_t ch);
double zorvan_hw_oscilloscope_channel_trigger_get_time(uint32_t handle, uint16_t ch,
                                                       uint32_t index);
double zorvan_hw_oscilloscope_channel_trigger_set_time(uint32_t handle, uint16_t ch,
                                                       uint32_t index, double value);
double zorvan_hw_oscilloscope_channel_trigger_verify_time(uint32_t handle, uint16_t ch,
                                                          uint32_t index, double value);
double zorvan_hw_oscilloscope_channel_trigger_verify_time_ex(
    uint32_t handle, uint16_t ch, uint32_t index, uint32_t measure_mode, uint64_t trigger_kind,
    uint32_t trigger_condition, double value, double sample_rate);

/* A numbered request with input and output bytes to an object, or with
 * handle 0 to the library: 0x10001 (one byte) selects the alternative
 * controller firmware for instruments set up later, for the rest of the
 * process; 80 (a 4-byte serial number) opens that listed oscilloscope once
 * more as a second view that gets no events and writes its 4-byte handle.
 * output_length holds the room on entry and the bytes written on return. */
bool zorvan_hw_object_io(uint32_t handle, uint32_t code, const void* input, uint32_t input_length,
                         void* output, uint32_t* output_length);

/* Arrays of 1 to 255 pointers, all NULL at first, for the functions that
 * take one buffer per channel. They need no initialised library. */
void** zorvan_hw_pointerarray_new(uint32_t length);
void zorvan_hw_pointerarray_delete(void** array);
/* An index not below the array's length is refused with INVALID_VALUE. */
void zorvan_hw_pointerarray_set(void** array, uint32_t index, void* pointer);

/* Generators. Every generator function takes the handle of an opened
 * generator and leaves a status. A signal type is passed as the bit
 * 1 << index (1 sine, 2 triangle, 4 square, 8 DC, 16 noise, 32 arbitrary,
 * 64 pulse), a frequency mode as 1 signal frequency or 2 sample frequency,
 * a mode as a 64-bit bit 1 << index (0 continuous, 1 burst count, 2 to 7
 * triggered, 8 and 9 burst sample count, 10 and 11 burst segment count).
 * Setters return the value read back; a request that was not taken as
 * asked sets VALUE_CLIPPED, VALUE_MODIFIED or NOT_CONTROLLABLE. Verify
 * functions answer what a setter would store and change nothing; _ex forms
 * answer for the context given in their extra arguments.
 *
 * Amplitude; a range index of 0xFFFFFFFF stands for auto ranging. */
bool zorvan_hw_generator_has_amplitude(uint32_t handle);
bool zorvan_hw_generator_has_amplitude_ex(uint32_t handle, uint32_t signal_type);
void zorvan_hw_generator_get_amplitude_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                  double* min, double* max);
double zorvan_hw_generator_get_amplitude_max(uint32_t handle);
double zorvan_hw_generator_get_amplitude_min(uint32_t handle);
double zorvan_hw_generator_get_amplitude(uint32_t handle);
double zorvan_hw_generator_set_amplitude(uint32_t handle, double amplitude);
double zorvan_hw_generator_verify_amplitude(uint32_t handle, double amplitude);
double zorvan_hw_generator_verify_amplitude_ex(uint32_t handle, double amplitude,
                                               uint32_t signal_type, uint32_t amplitude_range_index,
                                               bool output_invert, double offset);
bool zorvan_hw_generator_get_amplitude_auto_ranging(uint32_t handle);
bool zorvan_hw_generator_set_amplitude_auto_ranging(uint32_t handle, bool value);
uint32_t zorvan_hw_generator_get_amplitude_ranges(uint32_t handle, double* list, uint32_t length);
double zorvan_hw_generator_get_amplitude_range(uint32_t handle);
double zorvan_hw_generator_set_amplitude_range(uint32_t handle, double range);

/* Bursts: each quantity applies only in its modes. */
bool zorvan_hw_generator_is_burst_active(uint32_t handle);
uint64_t zorvan_hw_generator_get_burst_count(uint32_t handle);
uint64_t zorvan_hw_generator_get_burst_count_max(uint32_t handle);
uint64_t zorvan_hw_generator_get_burst_count_min(uint32_t handle);
void zorvan_hw_generator_get_burst_count_min_max_ex(uint32_t handle, uint64_t mode, uint64_t* min,
                                                    uint64_t* max);
uint64_t zorvan_hw_generator_set_burst_count(uint32_t handle, uint64_t count);
uint64_t zorvan_hw_generator_get_burst_sample_count(uint32_t handle);
uint64_t zorvan_hw_generator_get_burst_sample_count_max(uint32_t handle);
uint64_t zorvan_hw_generator_get_burst_sample_count_min(uint32_t handle);
void zorvan_hw_generator_get_burst_sample_count_min_max_ex(uint32_t handle, uint64_t mode,
                                                           uint64_t* min, uint64_t* max);
uint64_t zorvan_hw_generator_set_burst_sample_count(uint32_t handle, uint64_t count);
uint64_t zorvan_hw_generator_get_burst_segment_count(uint32_t handle);
uint64_t zorvan_hw_generator_get_burst_segment_count_max(uint32_t handle);
uint64_t zorvan_hw_generator_get_burst_segment_count_min(uint32_t handle);
uint64_t zorvan_hw_generator_set_burst_segment_count(uint32_t handle, uint64_t count);
uint64_t zorvan_hw_generator_verify_burst_segment_count(uint32_t handle, uint64_t count);
uint64_t zorvan_hw_generator_verify_burst_segment_count_ex(uint32_t handle, uint64_t count,
                                                           uint64_t mode, uint32_t signal_type,
                                                           uint32_t frequency_mode,
                                                           uint64_t data_length, double frequency);
void zorvan_hw_generator_get_burst_segment_count_min_max_ex(uint32_t handle, uint64_t mode,
                                                            uint32_t signal_type,
                                                            uint32_t frequency_mode,
                                                            uint64_t data_length, double frequency,
                                                            uint64_t* min, uint64_t* max);

/* Signal timing and shape. The symmetry functions answer 0.5 where
 * symmetry does not apply; min/max functions write only through non-null
 * pointers. */
bool zorvan_hw_generator_has_frequency(uint32_t handle);
bool zorvan_hw_generator_has_offset(uint32_t handle);
bool zorvan_hw_generator_has_phase(uint32_t handle);
bool zorvan_hw_generator_has_symmetry(uint32_t handle);
bool zorvan_hw_generator_has_width(uint32_t handle);
bool zorvan_hw_generator_has_edge_time(uint32_t handle);
bool zorvan_hw_generator_has_frequency_ex(uint32_t handle, uint32_t frequency_mode,
                                          uint32_t signal_type);
bool zorvan_hw_generator_has_offset_ex(uint32_t handle, uint32_t signal_type);
bool zorvan_hw_generator_has_phase_ex(uint32_t handle, uint32_t signal_type);
bool zorvan_hw_generator_has_symmetry_ex(uint32_t handle, uint32_t signal_type);
bool zorvan_hw_generator_has_width_ex(uint32_t handle, uint32_t signal_type);
bool zorvan_hw_generator_has_edge_time_ex(uint32_t handle, uint32_t signal_type);
void zorvan_hw_generator_get_frequency_min_max(uint32_t handle, uint32_t frequency_mode,
                                               double* min, double* max);
void zorvan_hw_generator_get_frequency_min_max_ex(uint32_t handle, uint32_t frequency_mode,
                                                  uint32_t signal_type, double* min, double* max);
void zorvan_hw_generator_get_offset_min_max_ex(uint32_t handle, uint32_t signal_type, double* min,
                                               double* max);
void zorvan_hw_generator_get_phase_min_max_ex(uint32_t handle, uint32_t signal_type, double* min,
                                              double* max);
void zorvan_hw_generator_get_symmetry_min_max_ex(uint32_t handle, uint32_t signal_type, double* min,
                                                 double* max);
void zorvan_hw_generator_get_width_min_max_ex(uint32_t handle, uint32_t signal_type,
                                              double frequency, double* min, double* max);
void zorvan_hw_generator_get_leading_edge_time_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                          double frequency, double symmetry,
                                                          double width, double trailing_edge_time,
                                                          double* min, double* max);
void zorvan_hw_generator_get_trailing_edge_time_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                           double frequency, double symmetry,
                                                           double width, double leading_edge_time,
                                                           double* min, double* max);
double zorvan_hw_generator_verify_frequency_ex(uint32_t handle, double frequency,
                                               uint32_t frequency_mode, uint32_t signal_type,
                                               uint64_t data_length, double width);
double zorvan_hw_generator_verify_offset_ex(uint32_t handle, double offset, uint32_t signal_type,
                                            bool output_invert, double amplitude);
double zorvan_hw_generator_verify_phase_ex(uint32_t handle, double phase, uint32_t signal_type);
double zorvan_hw_generator_verify_symmetry_ex(uint32_t handle, double symmetry,
                                              uint32_t signal_type);
double zorvan_hw_generator_verify_width_ex(uint32_t handle, double width, uint32_t signal_type,
                                           double frequency);
double zorvan_hw_generator_verify_leading_edge_time_ex(uint32_t handle, double leading_edge_time,
                                                       uint32_t signal_type, double frequency,
                                                       double symmetry, double width,
                                                       double trailing_edge_time);
double zorvan_hw_generator_verify_trailing_edge_time_ex(uint32_t handle, double trailing_edge_time,
                                                        uint32_t signal_type, double frequency,
                                                        double symmetry, double width,
                                                        double leading_edge_time);
uint32_t zorvan_hw_generator_get_frequency_modes(uint32_t handle);
uint32_t zorvan_hw_generator_get_frequency_modes_ex(uint32_t handle, uint32_t signal_type);
uint32_t zorvan_hw_generator_get_frequency_mode(uint32_t handle);
uint32_t zorvan_hw_generator_set_frequency_mode(uint32_t handle, uint32_t frequency_mode);
double zorvan_hw_generator_get_frequency(uint32_t handle);
double zorvan_hw_generator_get_frequency_min(uint32_t handle);
double zorvan_hw_generator_get_frequency_max(uint32_t handle);
double zorvan_hw_generator_set_frequency(uint32_t handle, double value);
double zorvan_hw_generator_verify_frequency(uint32_t handle, double value);
double zorvan_hw_generator_get_offset(uint32_t handle);
double zorvan_hw_generator_get_offset_min(uint32_t handle);
double zorvan_hw_generator_get_offset_max(uint32_t handle);
double zorvan_hw_generator_set_offset(uint32_t handle, double value);
double zorvan_hw_generator_verify_offset(uint32_t handle, double value);
double zorvan_hw_generator_get_phase(uint32_t handle);
double zorvan_hw_generator_get_phase_min(uint32_t handle);
double zorvan_hw_generator_get_phase_max(uint32_t handle);
double zorvan_hw_generator_set_phase(uint32_t handle, double value);
double zorvan_hw_generator_verify_phase(uint32_t handle, double value);
double zorvan_hw_generator_get_symmetry(uint32_t handle);
double zorvan_hw_generator_get_symmetry_min(uint32_t handle);
double zorvan_hw_generator_get_symmetry_max(uint32_t handle);
double zorvan_hw_generator_set_symmetry(uint32_t handle, double value);
double zorvan_hw_generator_verify_symmetry(uint32_t handle, double value);
double zorvan_hw_generator_get_width(uint32_t handle);
double zorvan_hw_generator_get_width_min(uint32_t handle);
double zorvan_hw_generator_get_width_max(uint32_t handle);
double zorvan_hw_generator_set_width(uint32_t handle, double value);
double zorvan_hw_generator_verify_width(uint32_t handle, double value);
double zorvan_hw_generator_get_leading_edge_time(uint32_t handle);
double zorvan_hw_generator_get_leading_edge_time_min(uint32_t handle);
double zorvan_hw_generator_get_leading_edge_time_max(uint32_t handle);
double zorvan_hw_generator_set_leading_edge_time(uint32_t handle, double value);
double zorvan_hw_generator_verify_leading_edge_time(uint32_t handle, double value);
double zorvan_hw_generator_get_trailing_edge_time(uint32_t handle);
double zorvan_hw_generator_get_trailing_edge_time_min(uint32_t handle);
double zorvan_hw_generator_get_trailing_edge_time_max(uint32_t handle);
double zorvan_hw_generator_set_trailing_edge_time(uint32_t handle, double value);
double zorvan_hw_generator_verify_trailing_edge_time(uint32_t handle, double value);

/* Output, modes and signal types. Connector types: 1, 2 or 4. */
uint32_t zorvan_hw_generator_get_connector_type(uint32_t handle);
bool zorvan_hw_generator_is_differential(uint32_t handle);
double zorvan_hw_generator_get_impedance(uint32_t handle);
uint8_t zorvan_hw_generator_get_resolution(uint32_t handle);
double zorvan_hw_generator_get_output_value_min(uint32_t handle);
double zorvan_hw_generator_get_output_value_max(uint32_t handle);
void zorvan_hw_generator_get_output_value_min_max(uint32_t handle, double* min, double* max);
uint64_t zorvan_hw_generator_get_modes(uint32_t handle);
uint64_t zorvan_hw_generator_get_modes_ex(uint32_t handle, uint32_t signal_type,
                                          uint32_t frequency_mode);
uint64_t zorvan_hw_generator_get_modes_native(uint32_t handle);
uint64_t zorvan_hw_generator_get_mode(uint32_t handle);
uint64_t zorvan_hw_generator_set_mode(uint32_t handle, uint64_t mode);
uint32_t zorvan_hw_generator_get_signal_types(uint32_t handle);
uint32_t zorvan_hw_generator_get_signal_type(uint32_t handle);
uint32_t zorvan_hw_generator_set_signal_type(uint32_t handle, uint32_t signal_type);

/* Control and waveform data. The status word: 1 stopped; while running
 * 1 << the instrument's state (1 running, 2 burst active, 3 another state)
 * plus 4 in a burst. Data pointer and count go together: NULL with 0 gives
 * the shortest waveform of zero output. Raw samples are in the generator's
 * raw type (the bit 1 << (code - 1) of get_data_raw_type). */
bool zorvan_hw_generator_is_controllable(uint32_t handle);
bool zorvan_hw_generator_is_running(uint32_t handle);
bool zorvan_hw_generator_get_output_enable(uint32_t handle);
bool zorvan_hw_generator_set_output_enable(uint32_t handle, bool value);
bool zorvan_hw_generator_has_output_invert(uint32_t handle);
bool zorvan_hw_generator_get_output_invert(uint32_t handle);
bool zorvan_hw_generator_set_output_invert(uint32_t handle, bool value);
bool zorvan_hw_generator_start(uint32_t handle);
bool zorvan_hw_generator_stop(uint32_t handle);
uint32_t zorvan_hw_generator_get_status(uint32_t handle);
bool zorvan_hw_generator_has_data(uint32_t handle);
bool zorvan_hw_generator_has_data_ex(uint32_t handle, uint32_t signal_type);
uint32_t zorvan_hw_generator_get_data_raw_type(uint32_t handle);
void zorvan_hw_generator_get_data_raw_value_range(uint32_t handle, uint64_t* min, uint64_t* zero,
                                                  uint64_t* max);
uint64_t zorvan_hw_generator_get_data_raw_value_max(uint32_t handle);
uint64_t zorvan_hw_generator_get_data_raw_value_zero(uint32_t handle);
uint64_t zorvan_hw_generator_get_data_raw_value_min(uint32_t handle);
void zorvan_hw_generator_set_data(uint32_t handle, const float* data, uint64_t count);
void zorvan_hw_generator_set_data_ex(uint32_t handle, const float* data, uint64_t count,
                                     uint32_t signal_type);
void zorvan_hw_generator_set_data_raw(uint32_t handle, const void* data, uint64_t count);
void zorvan_hw_generator_set_data_raw_ex(uint32_t handle, const void* data, uint64_t count,
                                         uint32_t signal_type);
void zorvan_hw_generator_get_data_length_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                    uint64_t* min, uint64_t* max);
uint64_t zorvan_hw_generator_get_data_length_min(uint32_t handle);
uint64_t zorvan_hw_generator_get_data_length_max(uint32_t handle);
uint64_t zorvan_hw_generator_get_data_length(uint32_t handle);
uint64_t zorvan_hw_generator_verify_data_length(uint32_t handle, uint64_t data_length);
uint64_t zorvan_hw_generator_verify_data_length_ex(uint32_t handle, uint64_t data_length,
                                                   uint32_t signal_type);

/* Demo oscilloscopes: each channel measures a signal of the caller's
 * choice. The channel number counts modulo 65536; a scope that is no demo
 * gives NOT_SUPPORTED. Setters refuse values out of range or not finite
 * with INVALID_VALUE and parameters the signal type does not use with
 * NOT_SUPPORTED; a value stored differently reports INVALID_VALUE (the
 * noise flag VALUE_MODIFIED) and returns what was stored. */
bool zorvan_hw_oscilloscope_is_demo(uint32_t handle);
uint32_t zorvan_hw_oscilloscope_channel_demo_get_signal(uint32_t handle, uint32_t ch);
uint32_t zorvan_hw_oscilloscope_channel_demo_set_signal(uint32_t handle, uint32_t ch, uint32_t value);
bool zorvan_hw_oscilloscope_channel_demo_has_amplitude(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_get_amplitude(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_set_amplitude(uint32_t handle, uint32_t ch, double value);
bool zorvan_hw_oscilloscope_channel_demo_has_frequency(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_get_frequency(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_set_frequency(uint32_t handle, uint32_t ch, double value);
bool zorvan_hw_oscilloscope_channel_demo_has_offset(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_get_offset(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_set_offset(uint32_t handle, uint32_t ch, double value);
bool zorvan_hw_oscilloscope_channel_demo_has_symmetry(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_get_symmetry(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_set_symmetry(uint32_t handle, uint32_t ch, double value);
bool zorvan_hw_oscilloscope_channel_demo_has_phase(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_get_phase(uint32_t handle, uint32_t ch);
double zorvan_hw_oscilloscope_channel_demo_set_phase(uint32_t handle, uint32_t ch, double value);
bool zorvan_hw_oscilloscope_channel_demo_has_noise_enabled(uint32_t handle, uint32_t ch);
bool zorvan_hw_oscilloscope_channel_demo_get_noise_enabled(uint32_t handle, uint32_t ch);
bool zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(uint32_t handle, uint32_t ch, bool value);

ZORVAN_END_DECLS

#endif
