/* Measures one triggered block with a demo oscilloscope, which needs no
 * hardware, and prints a summary of each channel. */
#include "measurement_table.h"

#define PRODUCT_ID_KXF 24

int main(void) {
  zorvan_hw_init();
  check(zorvan_hw_is_initialized(), "zorvan_hw_init");

  /* A demo instrument joins the device list like a plugged-in one. */
  const uint32_t serial = zorvan_hw_devicelist_create_demo_device(PRODUCT_ID_KXF);
  check(serial != 0, "creating the demo");
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  check(item != 0, "finding the demo");
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  check(scope != 0, "opening the oscilloscope");
  zorvan_hw_object_close(item);

  measure_and_print(scope);

  zorvan_hw_object_close(scope);
  zorvan_hw_fini();
  return 0;
}
