/* Drives libzorvan-hw from C through its shared library, the way callers
 * do. Each check returns NULL on success or a description of the failure.
 * All public headers are included together, as a program may. */
#include <zorvan/core.h>
#include <zorvan/hw.h>
#include <zorvan/m.h>
#include <zorvan/nw.h>
#include <zorvan/tp.h>
#include <zorvan/usb.h>

#include <stdio.h>
#include <string.h>

/* Leaves the enclosing function with a message when the condition is false, so it fits only
   functions that return const char*. The adjacent literals join at compile time into one static
   string, which stays valid after the return and needs no freeing. Statements after a failed check
   do not run, including any zorvan_hw_fini(). */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition))                                                         \
      return "line " ZORVAN_STRINGIFY(__LINE__) ": " #condition;              \
  } while (0)
/* Two steps are needed: an operand of # is not expanded, so a single macro would give the text
   __LINE__ instead of its number. The outer macro expands the argument first, and the inner one
   quotes the result. */
#define ZORVAN_STRINGIFY(x) ZORVAN_STRINGIFY2(x)
#define ZORVAN_STRINGIFY2(x) #x

const char* c_check_version_and_config(void) {
  const zorvan_version* version = zorvan_hw_get_version();
  /* Compares pointers, not contents: repeated calls have to give the same version object. */
  CHECK(version == zorvan_hw_get_version());
  CHECK(version->version == ZORVAN_VERSION_PACK(1, 7, 5, 1));
  CHECK(ZORVAN_VERSION_MAJOR(version->version) == 1);
  CHECK(ZORVAN_VERSION_BUILD(version->version) == 1);
  CHECK(strcmp(version->extra, "") == 0);

  uint8_t buffer[24];
  memset(buffer, 0x55, sizeof buffer);
  /* The result is the full length, 22, even though there is room for only 4 bytes. Four bytes
     arrive, and the 0x55 fill still standing at index 4 shows that the copy stopped at the given
     size. */
  CHECK(zorvan_hw_get_config(buffer, 4) == 22);
  CHECK(buffer[0] == 0x7E && buffer[3] == 0x07 && buffer[4] == 0x55);
  /* A null buffer of size 0 asks for the length alone, so a caller can allocate before fetching. */
  CHECK(zorvan_hw_get_config(NULL, 0) == 22);
  return NULL;
}

const char* c_check_lifecycle(void) {
  /* Needs the library to be uninitialized on entry, so checks run earlier in the same process must
     have balanced each init with a fini. */
  CHECK(!zorvan_hw_is_initialized());
  zorvan_hw_object_close(1);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  CHECK(strcmp(zorvan_hw_get_last_status_str(), "LIBRARY_NOT_INITIALIZED") == 0);

  /* Initialization is counted: after two inits and one fini the library is still up, and only the
     second fini below shuts it down. */
  zorvan_hw_init();
  zorvan_hw_init();
  zorvan_hw_fini();
  CHECK(zorvan_hw_is_initialized());
  /* Handle 0 and an unknown handle differ here. 0 is an invalid argument and gives false with
     INVALID_HANDLE, while 7, which names no object, counts as removed and gives true with SUCCESS. */
  CHECK(!zorvan_hw_object_is_removed(0));
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  CHECK(zorvan_hw_object_is_removed(7));
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  CHECK(zorvan_hw_object_get_interfaces(7) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_object_set_event_callback(7, NULL, NULL);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_fini();
  CHECK(!zorvan_hw_is_initialized());
  /* The same handle 7 gave true while the library was up. Now false comes with
     LIBRARY_NOT_INITIALIZED, so the result means something only together with the status. */
  CHECK(!zorvan_hw_object_is_removed(7));
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  return NULL;
}

/* Device-added callback; data has to point to an int that outlives the registration. */
static void count_call(void* data, uint32_t device_types, uint32_t serial_number) {
  (void)device_types;
  (void)serial_number;
  ++*(int*)data;
}

/* Expects a machine, real or simulated, that offers no devices: the update must succeed, leave the
   list empty and announce nothing. */
const char* c_check_empty_device_list(void) {
  zorvan_hw_init();
  int calls = 0;
  zorvan_hw_devicelist_set_callback_device_added(count_call, &calls);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  zorvan_hw_devicelist_update();
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  CHECK(!zorvan_hw_devicelist_get_usb_hotplug_detect_enabled());
  CHECK(zorvan_hw_devicelist_get_count() == 0);
  /* With a count of 0, even index 0 is out of range. Lookup by index and lookup by serial number
     each report a status of their own. */
  CHECK(zorvan_hw_devicelist_get_item_by_index(0) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_DEVICE_INDEX);
  CHECK(zorvan_hw_devicelist_get_item_by_serial_number(1) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
  CHECK(strcmp(zorvan_hw_get_last_status_str(), "INVALID_DEVICE_SERIALNUMBER") == 0);
  zorvan_hw_devicelist_remove_device(1, false);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
  /* The preset text shows that a refused call leaves the caller's buffer alone. */
  char name[8] = "x";
  CHECK(zorvan_hw_devicelistitem_get_name(1, name, sizeof name) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  CHECK(strcmp(name, "x") == 0);
  /* Unregisters the callback while calls, a local variable it points to, still exists. */
  zorvan_hw_devicelist_set_callback_device_added(NULL, NULL);
  zorvan_hw_fini();
  CHECK(calls == 0);
  return NULL;
}

/* Getters without a usable handle still return a neutral value, 0.5 for symmetry, so the status is
   what tells a failure from a real reading. */
const char* c_check_generator_without_generator(void) {
  CHECK(zorvan_hw_generator_get_symmetry(1) == 0.5);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  zorvan_hw_init();
  /* 3 is a marker: both outputs must still hold it after the refused call. */
  double min = 3;
  double max = 3;
  zorvan_hw_generator_get_frequency_min_max_ex(0, 1, 1, &min, &max);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  CHECK(min == 3 && max == 3);
  CHECK(zorvan_hw_generator_set_mode(7, 1) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  /* The requested 0.25 is not echoed back; without a generator the answer is the same 0.5 as from
     the getter. */
  CHECK(zorvan_hw_generator_verify_symmetry_ex(7, 0.25, 1) == 0.5);
  CHECK(!zorvan_hw_generator_start(7));
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  const float samples[2] = {0.5f, -0.5f};
  zorvan_hw_generator_set_data(7, samples, 2);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_fini();
  return NULL;
}

/* The server and network-item functions with no usable handle: every one
 * gives its 0 and the given status. */
static const char* check_server_functions_refuse(uint32_t handle, int32_t status) {
  /* A marker shared by the text getters below and compared once at the end, so a write by one of
     them shows up there. In each check && runs the call first and reads the status right after it,
     before another library call can replace it. */
  char text[8] = "x";
  CHECK(zorvan_hw_server_connect(handle, 1) == 0 && zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_disconnect(handle, 1) == 0 && zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_remove(handle, 1) == 0 && zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_status(handle) == 0 && zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_last_error(handle) == 0 && zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_url(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_id(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_ip_address(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_ip_port(handle) == 0 && zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_name(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_description(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_server_get_version(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == status);
  CHECK(strcmp(text, "x") == 0);
  return NULL;
}

/* The network-item functions with no usable handle. */
static const char* check_network_item_functions_refuse(uint32_t handle, int32_t status) {
  /* The same marker scheme as in check_server_functions_refuse. */
  char text[8] = "x";
  CHECK(!zorvan_hw_devicelistitem_has_server(handle) && zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_devicelistitem_get_server(handle) == 0 && zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_devicelistitem_get_ip_address(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == status);
  CHECK(zorvan_hw_devicelistitem_get_ip_port(handle) == 0 &&
        zorvan_hw_get_last_status() == status);
  CHECK(strcmp(text, "x") == 0);
  return NULL;
}

/* A local demo item and an opened demo device: neither is a server, so the
 * server functions refuse both handles; the device is no item either, while
 * the item answers that it has no server. */
static const char* check_local_objects_are_no_servers(void) {
  const int32_t invalid = ZORVAN_HW_STATUS_INVALID_HANDLE;
  const int32_t not_supported = ZORVAN_HW_STATUS_NOT_SUPPORTED;
  const uint32_t serial =
      zorvan_hw_devicelist_create_demo_device(zorvan_hw_devicelist_get_demo_device_info()->product_id);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  CHECK(serial != 0 && item != 0);
  const uint32_t types = zorvan_hw_devicelistitem_get_types(item);
  /* types & (~types + 1) keeps only the lowest set bit, so the item is opened as one device type.
     For example, types 6 (binary 110) gives 2 (binary 010). */
  const uint32_t device = zorvan_hw_devicelistitem_open_device(item, types & (~types + 1));
  CHECK(device != 0);
  /* The device handle is refused by both groups of functions, the item handle only by the server
     group. The || chain stops at the first failure and keeps its text. */
  const char* failure = check_server_functions_refuse(device, invalid);
  if (failure || (failure = check_network_item_functions_refuse(device, invalid)) ||
      (failure = check_server_functions_refuse(item, invalid)))
    return failure;
  char text[8] = "x";
  /* Having no server is a valid answer for an item, hence SUCCESS. Asking for the server's details
     is what gives NOT_SUPPORTED, not INVALID_HANDLE, because the handle itself is good. */
  CHECK(!zorvan_hw_devicelistitem_has_server(item) &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  CHECK(zorvan_hw_devicelistitem_get_server(item) == 0 &&
        zorvan_hw_get_last_status() == not_supported);
  CHECK(zorvan_hw_devicelistitem_get_ip_address(item, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == not_supported && strcmp(text, "x") == 0);
  CHECK(zorvan_hw_devicelistitem_get_ip_port(item) == 0 &&
        zorvan_hw_get_last_status() == not_supported);
  /* 16 is the interface bit that c_check_server_list finds on a server handle; neither local
     object may carry it. */
  CHECK((zorvan_hw_object_get_interfaces(item) & 16) == 0 &&
        (zorvan_hw_object_get_interfaces(device) & 16) == 0);
  zorvan_hw_object_close(device);
  zorvan_hw_object_close(item);
  return NULL;
}

/* Server-added callback that stores the handle. The handle comes with a use of its own, which the
   receiver has to close. */
static void remember_handle(void* data, uint32_t handle) { *(uint32_t*)data = handle; }

/* Walks a server entry through its life: refusals before init, adding, lookups, properties,
   removal and the closing of each handle use. The order matters, since later counts and handle
   states rest on the earlier steps. */
const char* c_check_server_list(void) {
  const int32_t not_initialized = ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED;
  const char* failure = check_server_functions_refuse(1, not_initialized);
  if (failure || (failure = check_network_item_functions_refuse(1, not_initialized)))
    return failure;
  uint32_t handle = 0;
  CHECK(zorvan_hw_network_get_auto_detect_enabled() == 0 &&
        zorvan_hw_get_last_status() == not_initialized);
  CHECK(zorvan_hw_network_set_auto_detect_enabled(0) == 0 &&
        zorvan_hw_get_last_status() == not_initialized);
  /* 14 is the length of the URL without its NUL. The output handle must stay 0 when the call is
     refused. */
  CHECK(zorvan_hw_network_servers_add("192.0.2.1:5450", 14, &handle) == 0 &&
        zorvan_hw_get_last_status() == not_initialized && handle == 0);
  CHECK(zorvan_hw_network_servers_remove("192.0.2.1:5450", 14, 1) == 0 &&
        zorvan_hw_get_last_status() == not_initialized);
  CHECK(zorvan_hw_network_servers_get_count() == 0 &&
        zorvan_hw_get_last_status() == not_initialized);
  CHECK(zorvan_hw_network_servers_get_by_index(0) == 0 &&
        zorvan_hw_get_last_status() == not_initialized);
  CHECK(zorvan_hw_network_servers_get_by_url("a", 1) == 0 &&
        zorvan_hw_get_last_status() == not_initialized);
  /* Returns nothing, so the status is the only sign of the refusal. */
  zorvan_hw_network_servers_set_callback_added(NULL, NULL);
  CHECK(zorvan_hw_get_last_status() == not_initialized);

  zorvan_hw_init();
  const int32_t invalid = ZORVAN_HW_STATUS_INVALID_HANDLE;
  if ((failure = check_server_functions_refuse(0, invalid)) ||
      (failure = check_network_item_functions_refuse(0, invalid)) ||
      (failure = check_server_functions_refuse(7, invalid)) ||
      (failure = check_network_item_functions_refuse(7, invalid)) ||
      (failure = check_local_objects_are_no_servers()))
    return failure;
  /* The same 0 came back before init; only the status, now SUCCESS, marks it as the real setting. */
  CHECK(zorvan_hw_network_get_auto_detect_enabled() == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  CHECK(zorvan_hw_network_set_auto_detect_enabled(0) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);

  /* Never connected: the address is a documentation one. The URL is cut at
   * its length, then at its first NUL. */
  uint32_t announced = 0;
  zorvan_hw_network_servers_set_callback_added(remember_handle, &announced);
  CHECK(zorvan_hw_network_servers_add("192.0.2.1:5450xyz", 14, &handle) == 1 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  /* The callback must have run by the time the add returns, and with the same handle the caller
     got. */
  CHECK(handle != 0 && announced == handle);
  zorvan_hw_network_servers_set_callback_added(NULL, NULL);
  /* Cut at the NUL, the 16 bytes give the URL already listed, so this add is refused as a
     duplicate. The handle output is optional and may be null. */
  CHECK(zorvan_hw_network_servers_add("192.0.2.1:5450\0b", 16, NULL) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_UNSUCCESSFUL);
  CHECK(zorvan_hw_network_servers_add(NULL, 4, NULL) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_UNSUCCESSFUL);
  /* Neither refused add left an entry behind. */
  CHECK(zorvan_hw_network_servers_get_count() == 1);
  /* One past the last valid index. An unknown URL reports the same INVALID_INDEX status. */
  CHECK(zorvan_hw_network_servers_get_by_index(1) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_INDEX);
  CHECK(zorvan_hw_network_servers_get_by_url("192.0.2.2:5450", 14) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_INDEX);
  /* Both lookups return the existing handle, not a new one, and each adds a use that has to be
     closed. */
  CHECK(zorvan_hw_network_servers_get_by_index(0) == handle);
  /* A length beyond the text does no harm to the match, because the URL ends at its NUL. */
  CHECK(zorvan_hw_network_servers_get_by_url("192.0.2.1:5450", 99) == handle);

  char text[16];
  CHECK(zorvan_hw_server_get_url(handle, NULL, 0) == 14);
  memset(text, 'z', sizeof text);
  /* The size includes the terminator: 4 leaves room for "192" and a NUL, and the z after them
     stays. The result is still the full 14, so a result of at least the buffer size means the text
     was cut. */
  CHECK(zorvan_hw_server_get_url(handle, text, 4) == 14 && strcmp(text, "192") == 0 &&
        text[4] == 'z');
  CHECK(zorvan_hw_server_get_id(handle, text, sizeof text) == 5 && strcmp(text, "ZVISS") == 0);
  /* For a server that was never connected, 0 with SUCCESS is its actual status, unlike the 0 of a
     refused call. */
  CHECK(zorvan_hw_server_get_status(handle) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  CHECK(zorvan_hw_server_get_ip_address(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_NOT_SUPPORTED);
  /* Port and address differ: the missing port reads as 0 with SUCCESS, while the missing address
     is NOT_SUPPORTED. */
  CHECK(zorvan_hw_server_get_ip_port(handle) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  CHECK(zorvan_hw_server_get_name(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_NOT_SUPPORTED);
  CHECK(zorvan_hw_server_get_description(handle, text, sizeof text) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_NOT_SUPPORTED);
  /* The version has a placeholder text before any connection, where name and description have
     none. */
  CHECK(zorvan_hw_server_get_version(handle, text, sizeof text) == 7 &&
        strcmp(text, "0.0.0.0") == 0);
  CHECK(zorvan_hw_object_get_interfaces(handle) == 16);
  /* An item-only function refuses a server handle. */
  CHECK(zorvan_hw_devicelistitem_get_ip_port(handle) == 0 &&
        zorvan_hw_get_last_status() == invalid);

  /* Four uses so far: the add, its callback and the two lookups. */
  for (int use = 0; use < 3; ++use)
    zorvan_hw_object_close(handle);
  /* Three of the four uses are closed, and the remaining one keeps the handle working. */
  CHECK(zorvan_hw_server_get_status(handle) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  CHECK(zorvan_hw_network_servers_remove("192.0.2.1:5450", 14, 0) == 1);
  CHECK(zorvan_hw_network_servers_get_count() == 0);
  CHECK(zorvan_hw_network_servers_get_by_url("192.0.2.1:5450", 14) == 0);
  /* The entry is already gone, so a second removal by the same URL fails. */
  CHECK(zorvan_hw_network_servers_remove("192.0.2.1:5450", 14, 0) == 0 &&
        zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_UNSUCCESSFUL);
  /* Gives up the fourth and last use. With the list entry removed as well, the handle becomes
     invalid, which the next check confirms. */
  zorvan_hw_object_close(handle);
  CHECK(zorvan_hw_server_get_status(handle) == 0 && zorvan_hw_get_last_status() == invalid);
  zorvan_hw_fini();
  return NULL;
}
