/* libzorvan-hw: find, open and drive test and measurement instruments.
 *
 * Every function except init, fini, is_initialized, get_version, get_config,
 * the two last-status getters and do_adc_spur_compensation leaves a status
 * code for the calling thread, readable with zorvan_hw_get_last_status.
 * Objects are named by handles: non-zero 32-bit numbers that stay valid
 * until closed or until their instrument disappears. */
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

ZORVAN_BEGIN_DECLS

/* Reference-counted start and stop: the first init builds the library's
 * state, the last fini tears it down once no call is using it any more. */
void zorvan_hw_init(void);
void zorvan_hw_fini(void);
bool zorvan_hw_is_initialized(void);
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

ZORVAN_END_DECLS

#endif
