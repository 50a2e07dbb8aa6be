#include "connection.h"

#include "connection_limits.h"

#include "data_unpacker.h"
#include "frame.h"
#include "internal_command.h"
#include "io_context.h"
#include "message_compression.h"
#include "message_handle.h"
#include "message_stream.h"
#include "wait_info.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <climits>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace Zorvan::Nw {
namespace {

// The local host name, empty when the system cannot tell it.
std::string localHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0)
    return {};
  return name;
}

std::shared_ptr<Message> hostNameAnnouncement() {
  const std::string name = localHostName();
  const auto length = static_cast<uint32_t>(
      std::min<size_t>(name.size(), std::numeric_limits<uint32_t>::max()));
  std::string data;
  data.reserve(1024);
  data.append(reinterpret_cast<const char*>(&length), sizeof length);
  data.append(name, 0, length);
  return Message::createEvent(InternalCommand::hostName, static_cast<uint32_t>(data.size()),
                              data.data());
}

}  // namespace

Connection::Connection(SocketVariant socket, bool legacy)
    : m_ioStrand(boost::asio::make_strand(libraryContext())),
      m_sendStrand(boost::asio::make_strand(libraryContext())),
      m_socket(std::move(socket)),
      m_tcp(&lowestLayer(m_socket)),
      m_tls(std::holds_alternative<TlsSocket>(m_socket) ? std::get<TlsSocket>(m_socket).stream.get()
                                                       : nullptr),
      m_legacy(legacy),
      m_keepAliveTimer(libraryContext()) {
  const auto local = m_tcp->local_endpoint();
  m_localAddress = local.address().to_string();
  m_localPort = local.port();
  const auto remote = m_tcp->remote_endpoint();
  m_remoteAddress = remote.address().to_string();
  m_remotePort = remote.port();
  // Closing must never wait for unsent data, and small messages go out at once.
  m_tcp->set_option(boost::asio::socket_base::linger(true, 0));
  m_tcp->set_option(boost::asio::ip::tcp::no_delay(true));
  // Every read and write of the connection is one without blocking. Set
  // here, before anything runs, so that starting an operation never changes
  // the socket object: a caller may start a wait while the strand writes.
  m_tcp->native_non_blocking(true);
}

Connection::~Connection() {
  for (const HeldEvent& event : m_heldEvents)
    delete event.message;
  boost::system::error_code ignored;
  if (!m_tcp->is_open())
    return;
  if (auto* tls = std::get_if<TlsSocket>(&m_socket))
    tls->stream->sendCloseNotify();
  m_tcp->shutdown(TcpSocket::shutdown_both, ignored);
  m_tcp->close(ignored);
}

int32_t Connection::start() {
  int32_t expected = stateNew;
  if (!m_state.compare_exchange_strong(expected, stateStarting))
    return ZORVAN_NW_STATUS_CONNECTION_ALREADY_STARTED;
  if (m_stopRequested.load()) {
    // Its handle was deleted before it ran (a server's new-connection
    // callback may do that): nobody could stop it later.
    m_state.store(stateStopped);
    return ZORVAN_NW_STATUS_SUCCESS;
  }
  sendInternal(hostNameAnnouncement());
  // The first read and the keep-alive start on the I/O strand like every
  // later step, so that a TLS stream is never used from two threads at once.
  boost::asio::post(m_ioStrand, [self = shared_from_this()] {
    self->doReadMessage();
    self->startKeepAlive();
  });
  m_state.store(stateRunning);
  // A stop that saw the connection starting was answered -14; carry it out.
  if (m_stopRequested.load())
    stop();
  return ZORVAN_NW_STATUS_SUCCESS;
}

int32_t Connection::stop() {
  m_stopRequested.store(true);
  int32_t expected = stateRunning;
  if (!m_state.compare_exchange_strong(expected, stateStopping))
    return expected == stateStopped ? ZORVAN_NW_STATUS_CONNECTION_ALREADY_STOPPED
                                    : ZORVAN_NW_STATUS_CONNECTION_NOT_STARTED;
  // The socket and the timer are used on the I/O strand; cancelling them
  // from this thread would race with it.
  boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->cancelOnStrand(); });
  m_state.store(stateStopped);
  return ZORVAN_NW_STATUS_SUCCESS;
}

void Connection::cancelOnStrand() {
  wakeWaiters();
  m_keepAliveTimer.cancel();
  boost::system::error_code ignored;
  m_tcp->cancel(ignored);
  // A data read posted between a message's header and its data is not
  // pending yet and escapes the cancel; this ends it as soon as it starts.
  m_tcp->shutdown(TcpSocket::shutdown_receive, ignored);
}

bool Connection::handleMessage(const std::shared_ptr<Message>& message) {
  if (takeResponse(message))
    return false;
  if (message->command() >= firstApplicationCommand) {
    zorvan_nw_message* handle = newMessageHandle(message);
    if (!deliverEvent(messageReceived, handle))
      delete handle;
    return false;
  }
  return answer(message);
}

bool Connection::answer(const std::shared_ptr<Message>& message) {
  const bool request = message->type() == static_cast<uint8_t>(MessageType::request);
  // Every request is answered, however full the queue: the peer may be
  // reading the stream ahead of the answer, only slower than it is sent.
  try {
    std::shared_ptr<Message> response = handleInternalCommand(message);
    if (response) {
      sendInternal(std::move(response));
      return true;
    }
    if (request)
      throw std::runtime_error("No response for request");
    return false;
  } catch (const std::exception& e) {
    if (!request)
      return false;
    const std::string text = e.what();
    sendInternal(Message::createErrorResponse(message->requestId(), message->command(), 1,
                                              static_cast<uint32_t>(text.size()), text.data()));
    return true;
  }
}

bool Connection::pauseForAnswers() {
  // A write may bring the answers back before it can see the pause.
  return answersHoldTooMuch() &&
         m_readPause.pauseWhile(ReadPause::answersQueued, [this] { return answersHoldTooMuch(); });
}

bool Connection::answersHoldTooMuch() {
  return !m_writesEnded.load() && isWriting() &&
         m_sendQueue.answerCost() > ConnectionLimits::queuedAnswerBytes;
}

bool Connection::pauseForCallback() {
  // A callback set meanwhile takes the held messages from the strand.
  return m_holdFull.load() &&
         m_readPause.pauseWhile(ReadPause::noCallback, [this] { return m_holdFull.load(); });
}

void Connection::liftReadPause(ReadPause::Cause cause) {
  if (m_readPause.lift(cause))
    boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->continueReading(); });
}

void Connection::endForPeer() {
  // Nothing more is queued for the peer. A read waiting for the answers
  // queued reads on as the write under way fails: reading waits only while
  // answers are queued, so one is always being written.
  m_writesEnded.store(true);
  boost::system::error_code ignored;
  m_tcp->cancel(ignored);
  m_tcp->shutdown(TcpSocket::shutdown_both, ignored);
}

std::shared_ptr<Message> Connection::handleInternalCommand(const std::shared_ptr<Message>& message) {
  const auto type = static_cast<MessageType>(message->type());
  const uint32_t command = message->command();
  if (m_legacy && command == InternalCommand::legacyProbe) {
    if (type == MessageType::request)
      return Message::createResponse(message->requestId(), command, 0, nullptr);
    if (type == MessageType::response)
      return nullptr;
  }
  if (command == InternalCommand::hostName) {
    if (type == MessageType::event) {
      DataUnpacker unpacker(message->data(), message->dataSize());
      std::string name;
      unpacker.readString(name);
      std::lock_guard lock(m_remoteHostNameMutex);
      m_remoteHostName = std::move(name);
    }
    return nullptr;
  }
  if (command == InternalCommand::ping)
    return type == MessageType::request
               ? Message::createResponse(message->requestId(), command, 0, nullptr)
               : nullptr;
  throw std::runtime_error("Unknown command");
}

bool Connection::deliverEvent(int32_t kind, zorvan_nw_message* handle) {
  if (m_discardApplicationMessages.load())
    return false;
  std::lock_guard lock(m_eventCallback.mutex());
  const int32_t state = m_state.load();
  if (state == stateStopping || state == stateStopped)
    return false;
  // Events that arrive before the caller has set its callback are held, in
  // order, and delivered once it is set; an I/O thread never waits for the
  // caller.
  if (m_heldEvents.empty() && callEventCallback(kind, handle))
    return true;
  holdEvent(kind, handle);
  return true;
}

bool Connection::callEventCallback(int32_t kind, zorvan_nw_message* handle) {
  try {
    return m_eventCallback.call(kind, handle);
  } catch (const std::exception&) {
    return true;
  }
}

void Connection::holdEvent(int32_t kind, zorvan_nw_message* handle) {
  m_heldEvents.push_back({kind, handle});
  if (handle != nullptr) {
    ++m_heldMessages;
    m_heldBytes += messageOf(handle)->bufferSize();
  }
  // Past the bound nothing is dropped: the strand reads nothing more.
  m_holdFull.store(holdIsFull());
}

bool Connection::holdIsFull() const {
  return m_heldMessages >= heldMessageLimit || m_heldBytes >= heldByteLimit;
}

void Connection::deliverHeldEvents() {
  {
    std::lock_guard lock(m_eventCallback.mutex());
    while (!m_heldEvents.empty()) {
      const int32_t state = m_state.load();
      if (state == stateStopping || state == stateStopped)
        return;
      const HeldEvent event = m_heldEvents.front();
      // The handle is the callback's once called.
      const uint64_t bytes = event.message != nullptr ? messageOf(event.message)->bufferSize() : 0;
      if (!callEventCallback(event.kind, event.message))
        break;
      m_heldEvents.pop_front();
      if (event.message != nullptr) {
        --m_heldMessages;
        m_heldBytes -= bytes;
      }
    }
    // A callback removed half-way leaves the rest held, and reading waits
    // on while they are too many.
    m_holdFull.store(holdIsFull());
    if (m_holdFull.load())
      return;
  }
  liftReadPause(ReadPause::noCallback);
}

void Connection::setEventCallback(EventCallback callback) {
  const bool set = static_cast<bool>(callback);
  m_eventCallback.set(std::move(callback));
  // Delivered from the I/O strand like every other event.
  if (set)
    boost::asio::post(m_ioStrand, [self = shared_from_this()] { self->deliverHeldEvents(); });
}

bool Connection::hasEventCallback() { return m_eventCallback.isSet(); }

void Connection::discardApplicationMessages() { m_discardApplicationMessages.store(true); }

std::string Connection::remoteHostName() {
  std::lock_guard lock(m_remoteHostNameMutex);
  return m_remoteHostName;
}

}  // namespace Zorvan::Nw
