#pragma once

#include "asio.h"
#include "discovery_datagram.h"
#include "interface_addresses.h"

#include <zorvan/nw.h>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zorvan::Nw {

// Finds the discovery servers of its service names on every local IPv4
// network: while a callback is installed it broadcasts a probe every period
// through one socket per network and reports each server's changes of state
// (new, alive, stale, lost) to the callback.
//
// Every completion runs through m_strand and holds the client. The callback
// runs there too, one call at a time, with the recursive m_mutex held, so it
// may replace its own client's callback; once setCallback has returned, the
// callback it replaced is never called again.
class DiscoveryClient : public std::enable_shared_from_this<DiscoveryClient> {
public:
  using Callback = std::function<void(const zorvan_nw_discovery_record*)>;

  static constexpr size_t maxIdSize = 29;

  // 2 s unless a test shortens it; applies from the next step of every
  // client. The times after which a server counts as stale or lost stay.
  static void setProbePeriod(std::chrono::steady_clock::duration period);
  static std::chrono::steady_clock::duration probePeriod();

  // States of the probe cycle.
  enum : int32_t { starting = 0, running = 1, stopping = 2, stopped = 3 };

  // ids are prefixed names, in the caller's order. Throws
  // std::invalid_argument ("m_ids empty") for an empty list.
  static std::shared_ptr<DiscoveryClient> create(boost::asio::io_context& context,
                                                 std::vector<std::string> ids,
                                                 uint16_t port = discoveryPort,
                                                 InterfaceLister interfaces = getInterfaceAddresses);
  DiscoveryClient(const DiscoveryClient&) = delete;
  DiscoveryClient& operator=(const DiscoveryClient&) = delete;

  // A callback starts probing (or keeps it going, ageing every known server),
  // also while a stop is on its way; an empty one stops it and returns once
  // the cycle has acknowledged, or after the bounded wait, or at once from
  // inside the callback.
  void setCallback(Callback callback);

  int32_t state() const { return m_state.load(); }

  // What a reply on any socket does, socket aside: a text equal to an id
  // records or refreshes the server at sender and schedules a report.
  // False when no callback is installed (the datagram is dropped and the
  // socket it came from receives no more).
  bool handleReply(std::string_view text, const boost::asio::ip::udp::endpoint& sender);
  // Reports every server whose state changed, in list order. Runs on m_strand.
  void notify();

private:
  struct UDPSocketInfo {
    UDPSocketInfo(boost::asio::io_context& context, const boost::asio::ip::network_v4& network)
        : socket(context), network(network) {}
    boost::asio::ip::udp::socket socket;
    boost::asio::ip::network_v4 network;
    boost::asio::ip::udp::endpoint sender;
    std::array<uint8_t, 32> buffer{};
  };

  struct ServerInfo {
    ServerInfo(std::string name, boost::asio::ip::address address, uint16_t port, int64_t now)
        : name(std::move(name)), address(std::move(address)), port(port), lastSeen(now) {}
    void touch();
    void age();
    // The state now and whether it differs from the one reported last.
    std::pair<int32_t, bool> updateState();

    std::string name;
    boost::asio::ip::address address;
    uint16_t port;
    std::atomic<int64_t> lastSeen;
    int32_t reportedState = notReported;
  };

  static constexpr int32_t notReported = 4;

  DiscoveryClient(boost::asio::io_context& context, std::vector<std::string> ids, uint16_t port,
                  InterfaceLister interfaces);

  void start();
  void stop();
  void cycle(const boost::system::error_code& error);
  void probe();
  void openSocket(const InterfaceAddress& entry);
  void startReceive(const std::shared_ptr<UDPSocketInfo>& info);
  void onReceive(const std::shared_ptr<UDPSocketInfo>& info,
                 const boost::system::error_code& error, size_t size);
  void onProbeSent(const std::shared_ptr<UDPSocketInfo>& info,
                   const boost::system::error_code& error);
  void removeSocket(const std::shared_ptr<UDPSocketInfo>& info);
  void closeSockets();
  void postNotify();

  boost::asio::io_context& m_context;
  const std::vector<std::string> m_ids;
  const uint16_t m_port;
  const InterfaceLister m_interfaces;
  Callback m_callback;
  std::recursive_mutex m_mutex;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  std::vector<std::shared_ptr<UDPSocketInfo>> m_sockets;
  std::list<ServerInfo> m_results;
  std::mutex m_resultsMutex;
  boost::asio::steady_timer m_timer;
  std::atomic<int32_t> m_state{stopped};
  // Whether a callback is installed: a stop that completes with one wanted
  // starts the cycle again.
  std::atomic<bool> m_wanted{false};
};

}  // namespace Zorvan::Nw
