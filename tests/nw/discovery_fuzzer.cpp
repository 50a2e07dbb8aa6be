// Arbitrary datagrams and sender endpoints, with no socket: the server's
// probe test and the client's reply handling (match, result list, reports to
// a recording callback). The client lists no interface, so it never opens a
// socket or sends anything.
#include "messaging/discovery_client.h"
#include "messaging/discovery_datagram.h"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace Zorvan::Nw;

namespace {

const std::vector<std::string> ids = {"Zorvan#ZVISS", "Zorvan#A"};

struct World {
  std::unique_ptr<boost::asio::io_context> context;
  std::shared_ptr<DiscoveryClient> client;
  size_t inputs = 0;

  // A fresh client now and then keeps the result list short. Its old context
  // goes with it: destroying the pending timer wait releases the old client
  // without the stop's wait for a cycle that nobody runs here.
  void renew() {
    client.reset();
    context = std::make_unique<boost::asio::io_context>();
    client = DiscoveryClient::create(*context, ids, discoveryPort,
                                     [] { return std::vector<InterfaceAddress>{}; });
    client->setCallback(check);
    context->poll();
  }

  static void check(const zorvan_nw_discovery_record* record) {
    const std::string name = record->name;
    boost::system::error_code error;
    boost::asio::ip::make_address_v4(record->address, error);
    if ((name != "ZVISS" && name != "A") || error || record->state > 3)
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (world.inputs++ % 1000 == 0)
    world.renew();
  if (size < 8)
    return 0;

  const uint8_t mode = data[0];
  uint32_t address = 0;
  std::memcpy(&address, data + 1, 4);
  const uint16_t port = static_cast<uint16_t>(data[5] << 8 | data[6]);
  const uint8_t* datagram = data + 7;
  const size_t datagramSize = size - 7;

  const bool probe = isDiscoveryProbe(datagram, datagramSize);
  if (probe != (datagramSize == 8 && std::memcmp(datagram, "Zorvan#?", 8) == 0))
    std::abort();

  // The client reads at most 32 bytes of a reply; half the inputs are made to
  // match an id so that the result list grows and changes.
  std::string text(reinterpret_cast<const char*>(datagram), std::min<size_t>(datagramSize, 32));
  if (mode & 1)
    text = ids[datagram[0] % ids.size()];
  const boost::asio::ip::udp::endpoint sender(boost::asio::ip::address_v4(address), port);
  world.client->handleReply(text, sender);
  if (mode & 2)  // a replacement ages every known server
    world.client->setCallback(World::check);
  world.context->poll();
  return 0;
}
