#pragma once

#include "asio.h"

#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Zorvan::Nw {

// Answers every discovery probe that reaches its UDP port with its prefixed
// name, sent back to the probe's source. Exactly one operation (a receive or
// an answer) is outstanding at a time, and each holds the server, so a
// completion that is already queued when the server is closed still finds it.
class DiscoveryServer : public std::enable_shared_from_this<DiscoveryServer> {
public:
  // Binds 0.0.0.0:port without any socket option and starts receiving.
  // Throws boost::system::system_error when the socket cannot be opened or
  // bound (address_in_use when another socket has the port).
  static std::shared_ptr<DiscoveryServer> create(boost::asio::io_context& context,
                                                 std::string_view name, uint16_t port);
  virtual ~DiscoveryServer() = default;
  DiscoveryServer(const DiscoveryServer&) = delete;
  DiscoveryServer& operator=(const DiscoveryServer&) = delete;

  // Closes the socket: the pending operation ends with cancellation and
  // nothing is sent once this has returned.
  void close();

  uint16_t localPort() const { return m_port; }

private:
  static constexpr size_t bufferSize = 16;

  DiscoveryServer(boost::asio::io_context& context, std::string name);

  // These run with m_mutex held, which orders them against close().
  void startReceive();
  void onReceive(const boost::system::error_code& error, size_t size);
  void sendAnswer();
  void onAnswerSent();

  const std::string m_name;
  boost::asio::ip::udp::socket m_socket;
  boost::asio::ip::udp::endpoint m_sender;
  std::array<uint8_t, bufferSize> m_buffer{};
  uint16_t m_port = 0;
  std::mutex m_mutex;
  bool m_closed = false;
};

}  // namespace Zorvan::Nw
