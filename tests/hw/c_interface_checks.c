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

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition))                                                         \
      return "line " ZORVAN_STRINGIFY(__LINE__) ": " #condition;              \
  } while (0)
#define ZORVAN_STRINGIFY(x) ZORVAN_STRINGIFY2(x)
#define ZORVAN_STRINGIFY2(x) #x

const char* c_check_version_and_config(void) {
  const zorvan_version* version = zorvan_hw_get_version();
  CHECK(version == zorvan_hw_get_version());
  CHECK(version->version == ZORVAN_VERSION_PACK(1, 7, 5, 1));
  CHECK(ZORVAN_VERSION_MAJOR(version->version) == 1);
  CHECK(ZORVAN_VERSION_BUILD(version->version) == 1);
  CHECK(strcmp(version->extra, "") == 0);

  uint8_t buffer[24];
  memset(buffer, 0x55, sizeof buffer);
  CHECK(zorvan_hw_get_config(buffer, 4) == 22);
  CHECK(buffer[0] == 0x7E && buffer[3] == 0x07 && buffer[4] == 0x55);
  CHECK(zorvan_hw_get_config(NULL, 0) == 22);
  return NULL;
}

const char* c_check_lifecycle(void) {
  CHECK(!zorvan_hw_is_initialized());
  zorvan_hw_object_close(1);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  CHECK(strcmp(zorvan_hw_get_last_status_str(), "LIBRARY_NOT_INITIALIZED") == 0);

  zorvan_hw_init();
  zorvan_hw_init();
  zorvan_hw_fini();
  CHECK(zorvan_hw_is_initialized());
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
  CHECK(!zorvan_hw_object_is_removed(7));
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  return NULL;
}

static void count_call(void* data, uint32_t device_types, uint32_t serial_number) {
  (void)device_types;
  (void)serial_number;
  ++*(int*)data;
}

const char* c_check_empty_device_list(void) {
  zorvan_hw_init();
  int calls = 0;
  zorvan_hw_devicelist_set_callback_device_added(count_call, &calls);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  zorvan_hw_devicelist_update();
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_SUCCESS);
  CHECK(!zorvan_hw_devicelist_get_usb_hotplug_detect_enabled());
  CHECK(zorvan_hw_devicelist_get_count() == 0);
  CHECK(zorvan_hw_devicelist_get_item_by_index(0) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_DEVICE_INDEX);
  CHECK(zorvan_hw_devicelist_get_item_by_serial_number(1) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
  CHECK(strcmp(zorvan_hw_get_last_status_str(), "INVALID_DEVICE_SERIALNUMBER") == 0);
  zorvan_hw_devicelist_remove_device(1, false);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER);
  char name[8] = "x";
  CHECK(zorvan_hw_devicelistitem_get_name(1, name, sizeof name) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  CHECK(strcmp(name, "x") == 0);
  zorvan_hw_devicelist_set_callback_device_added(NULL, NULL);
  zorvan_hw_fini();
  CHECK(calls == 0);
  return NULL;
}

const char* c_check_generator_without_generator(void) {
  CHECK(zorvan_hw_generator_get_symmetry(1) == 0.5);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  zorvan_hw_init();
  double min = 3;
  double max = 3;
  zorvan_hw_generator_get_frequency_min_max_ex(0, 1, 1, &min, &max);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  CHECK(min == 3 && max == 3);
  CHECK(zorvan_hw_generator_set_mode(7, 1) == 0);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  CHECK(zorvan_hw_generator_verify_symmetry_ex(7, 0.25, 1) == 0.5);
  CHECK(!zorvan_hw_generator_start(7));
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  const float samples[2] = {0.5f, -0.5f};
  zorvan_hw_generator_set_data(7, samples, 2);
  CHECK(zorvan_hw_get_last_status() == ZORVAN_HW_STATUS_INVALID_HANDLE);
  zorvan_hw_fini();
  return NULL;
}
