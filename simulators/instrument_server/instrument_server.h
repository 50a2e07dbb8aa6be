#pragma once

#include "combined/device_list_item_combined_oscilloscope.h"
#include "devices/generator_settings.h"

#include <zorvan/nw.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan {
class AbstractDeviceListItem;
class AbstractHardwareGenerator;
class AbstractHardwareOscilloscope;
class LibraryContext;
}  // namespace Zorvan

namespace Zorvan::Simulators {

class ResendPump;
struct ServedGenerator;

// A simulated instrument server for tests, examples and benchmarks: it
// shares demo instruments over the instrument-sharing protocol as a legacy
// peer (nothing compressed), answers the server and device-list requests
// with values of its own, and lets its user change what it shares and how
// it answers. A client that reads slower than a stream is sent loses the
// stream from where its send queue refused a piece, and is told with a
// data overflow; its answers and other events wait their turn and arrive
// in order. Needs libzorvan-hw initialised for as long as it lives; its
// instruments are never listed in the library's device list.
class ScopeMeasurement;
struct TapEntry;

class InstrumentServer {
public:
  // A request outside the protocol's numbers, answered for benchmarks with
  // as many bytes as its payload's uint32 asks for: the network library's
  // own request and response of a given size between the same processes.
  static constexpr uint32_t kRawEchoCommand = 0x7E0;

  // Listens on address and port (0: a free port is chosen); throws
  // std::runtime_error when it cannot.
  InstrumentServer(const std::string& address, uint16_t port);
  // Stops accepting, closes every connection and lets its instruments go.
  ~InstrumentServer();

  InstrumentServer(const InstrumentServer&) = delete;
  InstrumentServer& operator=(const InstrumentServer&) = delete;

  uint16_t port() const { return m_port; }

  // Shares a new demo instrument of the product id and announces it;
  // returns its serial number, 0 when the id has no demo or every demo
  // serial number is taken.
  uint32_t addInstrument(uint32_t productId);
  // Shares a combination of new demo instruments of the product ids, in
  // that order, built by factory, and announces it with its members;
  // returns its serial number, 0 when a member or the combination cannot
  // be made.
  uint32_t addCombinedInstrument(const std::vector<uint32_t>& memberProductIds,
                                 CombinedHardwareFactory factory);
  // Stops sharing and announces it; false for an unknown serial number.
  bool removeInstrument(uint32_t serialNumber);
  // Marks a type of the instrument in use by user (busy) or free, and
  // announces the change; false for an unknown instrument or type.
  bool setBusy(uint32_t serialNumber, uint32_t deviceType, bool busy, const std::string& user);

  // What the server tells of itself: the second version of its information
  // answer with that version's extra text, and its four flags (A and B in
  // the information answer, C and D in answer to their own requests).
  struct Identity {
    uint16_t secondVersion[4] = {2, 7, 1, 8};
    std::string secondVersionText = "b";
    bool flagA = true;
    bool flagB = false;
    bool flagC = true;
    bool flagD = false;
  };
  // Answers with identity from the next request on.
  void setIdentity(const Identity& identity);

  // How the server answers a request of command from now on.
  void respondWithError(uint32_t command, int16_t code);
  void ignore(uint32_t command);
  // Answers requests of command with exactly these payload bytes, as a
  // hostile server would; answerNormally ends it.
  void respondWith(uint32_t command, const std::vector<uint8_t>& payload);
  void answerNormally(uint32_t command);
  // Sends the event message on the connection just before each answer to
  // requests of command, as a server that changes its mind meanwhile would;
  // an event command of 0 sends nothing more.
  void precedeAnswers(uint32_t command, uint32_t eventCommand,
                      const std::vector<uint8_t>& eventPayload);
  // Ends every connection made so far.
  void closeConnections();
  // Ends the connections bound to the instrument (0: to any instrument).
  void closeInstrumentConnections(uint32_t serialNumber);
  // Answers requests of command only after the delay (0: at once).
  void delay(uint32_t command, std::chrono::milliseconds delay);
  // Descriptions name a verification version one above the instrument's,
  // which no client can rebuild: its twin asks for every check.
  void raiseVerifyVersion(bool raise);
  // Sends an event on every connection bound to the instrument; false when
  // none is.
  bool pushEvent(uint32_t serialNumber, uint32_t command, const std::vector<uint8_t>& payload);
  // Stream data goes out in messages of this many samples per channel.
  void setStreamPieceSamples(uint32_t samples);
  // The next measured-data answer is cut after bytes of its payload and
  // its connection closed.
  void cutNextDataAnswer(uint32_t bytes);
  // Each stream start sends its data format twice.
  void repeatDataFormat(bool repeat);
  // The driver the instrument's connections share; none before an open.
  std::shared_ptr<AbstractHardwareOscilloscope> sharedScope(uint32_t serialNumber) const;
  // What the instrument served, per record or data answer and channel.
  std::vector<std::vector<TapEntry>> tap(uint32_t serialNumber) const;
  // Sends an event on every connection bound to the instrument's
  // generator; false when none is.
  bool pushGeneratorEvent(uint32_t serialNumber, uint32_t command,
                          const std::vector<uint8_t>& payload);
  // The settings that the instrument's generator driver last received with
  // a settings hook or a start; none before the first.
  std::optional<GeneratorSettings> generatorTap(uint32_t serialNumber) const;
  // Requests of command received since the start.
  uint64_t requestCount(uint32_t command) const;
  // Error responses to requests of command sent since the start; each is
  // counted before it goes out.
  uint64_t refusalCount(uint32_t command) const;
  size_t connectionCount() const;
  // Streams cut for a reader that fell behind them (its send queue full):
  // each cut is told to its reader as a data overflow.
  uint64_t streamCuts() const { return m_streamCuts.load(); }
  // Messages the send queue refused on the connection from the client's
  // port, counted at each refusal.
  uint64_t refusedSends(uint16_t clientPort) const;
  // Connections bound to an instrument by an open request.
  size_t instrumentConnectionCount() const;

private:
  struct Instrument {
    std::shared_ptr<AbstractDeviceListItem> item;
    // A combination's members, whose serial numbers stay taken while it is
    // shared.
    std::vector<std::shared_ptr<AbstractDeviceListItem>> memberItems;
    // Opened by the first open request, shared by every connection.
    std::shared_ptr<AbstractHardwareOscilloscope> scope;
    // Opened by the first generator open, shared likewise.
    std::shared_ptr<ServedGenerator> generator;
    std::map<uint32_t, std::string> busyBy;  // device type -> user
    std::shared_ptr<ScopeMeasurement> measurement;
  };
  struct Served;

  static void onNewConnection(void* user, zorvan_nw_connection* connection);
  static void onConnectionEvent(int32_t kind, zorvan_nw_message* message, void* user);
  void handleRequest(const std::shared_ptr<Served>& served, zorvan_nw_message* message);
  void answer(const std::shared_ptr<Served>& served, uint32_t command, uint32_t requestId,
              int16_t error, const std::vector<uint8_t>& payload);
  std::vector<uint8_t> answerOf(uint32_t command) const;
  Identity currentIdentity() const;
  static std::vector<uint8_t> rawEchoAnswer(const uint8_t* data, uint32_t size);
  // An instrument connection's request: the payload to send, or the error
  // code in error.
  std::vector<uint8_t> answerInstrument(Served& served, uint32_t command, const uint8_t* data,
                                        uint32_t size, int16_t& error);
  int16_t bind(Served& served, const uint8_t* data, uint32_t size);
  std::shared_ptr<ScopeMeasurement> measurementOf(Served& served);
  // Records the measurement controls (when given) and lists the
  // measurements to apply them to, outside the lock.
  std::vector<std::shared_ptr<ScopeMeasurement>> measurements(
      std::optional<uint32_t> pieceSamples, std::optional<bool> repeatFormat);
  // A measured-data answer cut as the control asked, and its connection
  // closed behind it.
  void cutDataAnswer(const std::shared_ptr<Served>& served, std::vector<uint8_t>& payload);
  int16_t bindGenerator(Served& served, const uint8_t* data, uint32_t size);
  // A request on a connection bound to a generator.
  std::vector<uint8_t> answerGenerator(ServedGenerator& generator, uint32_t command,
                                       const uint8_t* data, uint32_t size, int16_t& error);
  std::vector<uint8_t> generatorDescription(AbstractHardwareGenerator& driver) const;
  // A battery model's state, pushed after the open is answered.
  void pushBatteryStatus(const std::shared_ptr<Served>& served);
  std::vector<uint8_t> description(AbstractHardwareOscilloscope& scope) const;
  std::vector<uint8_t> deviceRecord(const Instrument& instrument) const;
  // Starts sharing the item and announces it.
  uint32_t share(std::shared_ptr<AbstractDeviceListItem> item,
                 std::vector<std::shared_ptr<AbstractDeviceListItem>> memberItems = {});
  void broadcast(uint32_t command, const std::vector<uint8_t>& payload);
  void close(const std::shared_ptr<Served>& served);
  void joinDelayedAnswers();

  std::shared_ptr<LibraryContext> m_context;
  zorvan_nw_server* m_server = nullptr;
  uint16_t m_port = 0;

  mutable std::mutex m_mutex;
  std::map<uint32_t, Instrument> m_instruments;
  std::vector<std::shared_ptr<Served>> m_connections;
  std::map<uint32_t, int16_t> m_errors;
  std::map<uint32_t, bool> m_ignored;
  std::map<uint32_t, std::vector<uint8_t>> m_fixedAnswers;
  std::map<uint32_t, std::pair<uint32_t, std::vector<uint8_t>>> m_precedingEvents;
  std::map<uint32_t, uint64_t> m_counts;
  std::map<uint32_t, uint64_t> m_refusals;
  std::map<uint32_t, std::chrono::milliseconds> m_delays;
  bool m_raiseVerifyVersion = false;
  Identity m_identity;
  uint32_t m_pieceSamples = 1000;
  bool m_repeatFormat = false;
  int64_t m_cutDataAfter = -1;  // bytes; negative: answer whole
  // Delayed answers, joined by the destructor.
  std::vector<std::thread> m_delayed;
  // Connection events being delivered: one that closes its connection has
  // taken the handle, so the destructor's close of it returns at once and
  // must wait here before the members it touches go.
  size_t m_runningEvents = 0;
  std::condition_variable m_eventsDone;
  std::atomic<uint64_t> m_streamCuts{0};
  // Sends again what the send queues refused; made after every member it
  // reads, stopped by the destructor once the connections are closed.
  std::unique_ptr<ResendPump> m_resender;
  // Counts one delivery in m_runningEvents for its lifetime.
  class RunningEvent {
  public:
    explicit RunningEvent(InstrumentServer& server);
    ~RunningEvent();
    RunningEvent(const RunningEvent&) = delete;
    RunningEvent& operator=(const RunningEvent&) = delete;

  private:
    InstrumentServer& m_server;
  };
};

}  // namespace Zorvan::Simulators
