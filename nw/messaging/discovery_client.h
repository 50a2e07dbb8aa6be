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
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

  // The most servers one client keeps, at least 1; applies from the next
  // reply. A reply from a server not yet known, when that many are, takes
  // the place of the one heard from longest ago if that one is stale (which
  // is then reported lost), and is dropped if it is not: a flood of replies
  // from senders that answer once cannot push out servers that keep
  // answering.
  static constexpr size_t defaultServerLimit = 1024;
  static void setServerLimit(size_t limit);
  static size_t serverLimit();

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
  // records or refreshes the server at sender and schedules a report when
  // that changes its state. False when no callback is installed (the
  // datagram is dropped and the socket it came from receives no more).
  bool handleReply(std::string_view text, const boost::asio::ip::udp::endpoint& sender);
  // Reports what is due first (servers pushed out to make room, servers
  // that went stale before a reply), then every server whose state may
  // have changed since the last report and did. Runs on m_strand;
  // costs time in proportion to what is to be looked at, never to every
  // server known.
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

  // A server is its address and port: the same server heard through two
  // networks is one entry, two servers on one host are two.
  using Endpoint = std::pair<boost::asio::ip::address, uint16_t>;

  struct ServerInfo {
    ServerInfo(std::string name, int64_t now, std::list<Endpoint>::iterator place)
        : name(std::move(name)), lastSeen(now), place(place) {}
    void touch();
    void age();
    // The state now and whether it differs from the one reported last.
    std::pair<int32_t, bool> updateState();
    bool isStale() const;

    std::string name;
    std::atomic<int64_t> lastSeen;
    int32_t reportedState = notReported;
    // Its place in m_byAge.
    std::list<Endpoint>::iterator place;
  };

  // A report that is due, made under the results mutex and given to the
  // callback after it is released.
  struct Report {
    std::string name;
    Endpoint endpoint;
    int32_t state;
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
  // Holds the results mutex.
  void postNotifyLocked();
  // Makes room for one more server; false when every known one is alive.
  // Holds the results mutex.
  bool makeRoom();
  // Holds the results mutex.
  bool reportStaleBeforeReply(std::map<Endpoint, ServerInfo>::iterator server);
  void forget(std::map<Endpoint, ServerInfo>::iterator server);
  // The next report due, if any. Holds the results mutex.
  std::optional<Report> nextReport();
  // Every known server is looked at by the next report, to see it age.
  // Takes the results mutex.
  void lookAtAll();

  boost::asio::io_context& m_context;
  const std::vector<std::string> m_ids;
  const uint16_t m_port;
  const InterfaceLister m_interfaces;
  Callback m_callback;
  std::recursive_mutex m_mutex;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  std::vector<std::shared_ptr<UDPSocketInfo>> m_sockets;
  // Under m_resultsMutex: the servers, their endpoints from the one heard
  // from longest ago to the latest, the endpoints to look at by the next
  // report and the reports due before any look (servers pushed out and not
  // yet reported lost, servers that went stale before a reply).
  std::mutex m_resultsMutex;
  std::map<Endpoint, ServerInfo> m_results;
  std::list<Endpoint> m_byAge;
  std::deque<Endpoint> m_toLookAt;
  std::deque<Report> m_dueReports;
  bool m_notifyPosted = false;
  boost::asio::steady_timer m_timer;
  std::atomic<int32_t> m_state{stopped};
  // Whether a callback is installed: a stop that completes with one wanted
  // starts the cycle again.
  std::atomic<bool> m_wanted{false};
};

}  // namespace Zorvan::Nw
