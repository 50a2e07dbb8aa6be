/* Measures one triggered block with the first oscilloscope an instrument
 * server shares, exactly as with a local one, and prints the same summary.
 *
 *   remote_measurement HOST:PORT */
#include "measurement_table.h"

#include <string.h>

/* The states of an instrument server's connection. */
static const char* state_name(uint32_t state) {
  static const char* const names[] = {"disconnected", "connecting", "connected",
                                      "disconnecting"};
  return state < sizeof names / sizeof names[0] ? names[state] : "unknown state";
}

static void print_server(uint32_t server) {
  char name[128] = "", version[64] = "", address[64] = "";
  zorvan_hw_server_get_name(server, name, sizeof name);
  zorvan_hw_server_get_version(server, version, sizeof version);
  zorvan_hw_server_get_ip_address(server, address, sizeof address);
  printf("Server %s, version %s, at %s:%u\n", name, version, address,
         (unsigned)zorvan_hw_server_get_ip_port(server));
}

/* The item of the first oscilloscope listed under the server; 0 for none. */
static uint32_t first_remote_oscilloscope(uint32_t server) {
  const uint16_t port = zorvan_hw_server_get_ip_port(server);
  for (uint32_t index = 0; index < zorvan_hw_devicelist_get_count(); ++index) {
    const uint32_t item = zorvan_hw_devicelist_get_item_by_index(index);
    if (zorvan_hw_devicelistitem_has_server(item) &&
        zorvan_hw_devicelistitem_get_ip_port(item) == port &&
        (zorvan_hw_devicelistitem_get_types(item) & ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE) != 0)
      return item;
    zorvan_hw_object_close(item);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s HOST:PORT\n", argv[0]);
    return 2;
  }
  zorvan_hw_init();
  check(zorvan_hw_is_initialized(), "zorvan_hw_init");

  /* The server's instruments join the device list once it is connected. */
  uint32_t server = 0;
  check(zorvan_hw_network_servers_add(argv[1], (uint32_t)strlen(argv[1]), &server),
        "adding the server");
  /* A connect that fails is no failed call: the status stays SUCCESS and
   * the server itself tells what went wrong. */
  if (!zorvan_hw_server_connect(server, false)) {
    const uint32_t error = zorvan_hw_server_get_last_error(server);
    fprintf(stderr, "connecting to the server %s failed: %s, last error %u%s\n", argv[1],
            state_name(zorvan_hw_server_get_status(server)), (unsigned)error,
            error == 1 ? " (the connect attempt failed)" : "");
    zorvan_hw_fini();
    return 1;
  }
  print_server(server);

  const uint32_t item = first_remote_oscilloscope(server);
  check(item != 0, "finding an oscilloscope on the server");
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  check(scope != 0, "opening the oscilloscope");
  zorvan_hw_object_close(item);

  measure_and_print(scope);

  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(server);
  zorvan_hw_fini();
  return 0;
}
