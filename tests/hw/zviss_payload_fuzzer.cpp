// Reads arbitrary bytes the way the instrument-sharing client reads a
// server's payloads: a device record, an entry record, the server's
// information fields, lists and flag sets. Only std::out_of_range may come
// out, and no read may leave the payload or allocate beyond it.
#include "core/event_loop.h"
#include "data_unpacker.h"
#include "list/device_list.h"
#include "network/device_list_item_zviss.h"
#include "network/network_requests.h"
#include "network/server_entry_record.h"
#include "network/zviss_server.h"

#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Zorvan;

namespace {

std::shared_ptr<ZVISSServer>& server() {
  // Never destroyed: the fuzzer ends without tearing down its world.
  static auto* loop = new EventLoop();
  static auto* list = new DeviceList(*loop);
  static auto* made =
      new std::shared_ptr<ZVISSServer>(std::make_shared<ZVISSServer>("fuzz.invalid", *list));
  return *made;
}

template <typename Read>
void tolerate(const uint8_t* data, size_t size, Read&& read) {
  DataUnpacker reader(data, size);
  try {
    read(reader);
  } catch (const std::out_of_range&) {
  }
  if (reader.offset() > size)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolerate(data, size, [](DataUnpacker& reader) {
    const auto item = std::make_shared<DeviceListItemZVISS>(server(), reader);
    if (item->getMembers().size() > reader.size())
      __builtin_trap();
  });
  tolerate(data, size, [](DataUnpacker& reader) {
    uint8_t record[84];
    writeServerEntryRecord(reader, record);
  });
  tolerate(data, size, [](DataUnpacker& reader) {
    zorvan_core_uuid uuid;
    Network::readVersion(reader, true);
    Network::readUuid(reader, uuid);
    reader.readBlock();
  });
  tolerate(data, size, [](DataUnpacker& reader) {
    std::vector<bool> flags;
    reader.readFlagSet(flags);
    std::vector<double> values;
    reader.readList(values);
    if (flags.size() > 8 * reader.size() || values.size() * 8 > reader.size())
      __builtin_trap();
  });
  return 0;
}
