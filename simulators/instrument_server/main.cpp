// zorvan_instrument_server: a simulated instrument server on the network,
// which shares demo instruments for the tests, the examples and the
// benchmarks. `zorvan_instrument_server --help` prints how to use it (kUsage
// below).

#include "instrument_server.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using Zorvan::Simulators::InstrumentServer;

namespace {

// Starts one or more servers in one process and drives the first of them from standard input. The
// command line becomes an Options before the library is started; main then builds the servers,
// shares the instruments on each, prints the ports and reads controls until quit or the end of
// input. A control line is split into words and, unless it is quit or silent, goes as a
// ControlLine to control(), whose returned string is the answer. An unusable argument throws
// BadArgument: at startup that ends the program, in a control line it only becomes an error
// answer.
constexpr const char* kUsage =
    R"(usage: zorvan_instrument_server [--address A] [--port N] [--ports COUNT]
                                [--discovery 1] [--instrument PRODUCT_ID]...

A simulated instrument server that shares demo instruments (PRODUCT_ID: a
model's product id, for example 24 for a KXF) on address A (default
127.0.0.1) and TCP port N (default 0: a free port of the system's choice).

--ports starts COUNT servers side by side (the first on --port, the others
on free ports), each sharing the instruments; the controls act on the
first. --discovery 1 also answers discovery probes on UDP 5450 with the
name "ZVISS", and the first server listens on TCP 5450 (only ever inside a
network namespace of its own).

Prints "port N" once for each listening server, then reads one control per
line on standard input and answers each with one line:
  add PRODUCT_ID            shares a new demo instrument; "serial N" (0: none)
  remove SERIAL             "ok" or "unknown"
  busy SERIAL TYPE USER     type 0 oscilloscope, 1 generator; "ok" or "unknown"
  free SERIAL TYPE          "ok" or "unknown"
  error COMMAND CODE        answers that request with an error from now on
  ignore COMMAND            leaves that request unanswered from now on
  answer COMMAND            answers that request normally again
  close                     ends every connection
  closeinstruments SERIAL   ends the connections bound to it (0: to any)
  delay COMMAND MS          answers that request only after MS ms
  raise 0|1                 descriptions name a verification version one
                            above the instrument's (the twin then asks)
  count COMMAND             "count N": requests of that command so far
  pieces SAMPLES            stream data in messages of that many samples
  cut BYTES                 the next measured-data answer is cut after
                            BYTES of payload and its connection closed
  repeatformat 0|1          stream starts send their data format twice
  silent                    stops answering discovery probes (the
                            connections and listeners stay); "ok"
  quit                      ends the program (so does the end of the input)
Numbers may be decimal or 0x-prefixed hex.)";

// A command-line option or control argument that cannot be used as given;
// its text is the one line the user sees.
class BadArgument : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// text as a decimal or 0x-prefixed number no larger than most: anything
// else (a sign, trailing characters, a value past most) is refused, never
// wrapped into range.
uint64_t number(const std::string& name, const std::string& text, uint64_t most) {
  // The size test leaves a bare "0x" to the decimal branch, which stops at the x and so refuses
  // it. "0x1F" skips the prefix and is read in base 16 as 31.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  uint64_t value = 0;
  // from_chars skips no blanks and accepts no sign for an unsigned type. A value beyond 64 bits
  // comes back as an error, so nothing has wrapped before the comparison with most.
  const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
  if (first == last || error != std::errc() || end != last || value > most)
    throw BadArgument(name + ": '" + text + "' is not a number from 0 to " +
                      std::to_string(most));
  return value;
}

uint32_t number32(const std::string& name, const std::string& text) {
  return static_cast<uint32_t>(number(name, text, UINT32_MAX));
}

// One control line: its words, and each argument read by the name the
// usage gives it.
class ControlLine {
public:
  explicit ControlLine(std::vector<std::string> words) : m_words(std::move(words)) {}

  // Needs at least one word; main skips blank lines before it builds a ControlLine. This word is
  // index 0, so arguments count from 1.
  const std::string& op() const { return m_words.front(); }

  // The reference points into this object and must not outlive it.
  const std::string& text(size_t index, const char* name) const {
    if (index >= m_words.size())
      throw BadArgument(op() + ": " + name + " is missing");
    return m_words[index];
  }

  uint32_t number(size_t index, const char* name) const {
    return number32(op() + " " + name, text(index, name));
  }

  // Only 0 and 1 pass. The :: is needed because the member number() hides the free function of
  // that name.
  bool flag(size_t index, const char* name) const {
    return ::number(op() + " " + name, text(index, name), 1) != 0;
  }

private:
  std::vector<std::string> m_words;
};

// Arguments are read before the server is called, so a missing or malformed one throws with
// nothing changed. Words beyond those a control reads are ignored.
std::string control(InstrumentServer& server, const ControlLine& line) {
  const std::string& op = line.op();
  if (op == "add")
    return "serial " + std::to_string(server.addInstrument(line.number(1, "PRODUCT_ID")));
  if (op == "remove")
    return server.removeInstrument(line.number(1, "SERIAL")) ? "ok" : "unknown";
  if (op == "busy")
    return server.setBusy(line.number(1, "SERIAL"), line.number(2, "TYPE"), true,
                          line.text(3, "USER"))
               ? "ok"
               : "unknown";
  if (op == "free")
    return server.setBusy(line.number(1, "SERIAL"), line.number(2, "TYPE"), false, {})
               ? "ok"
               : "unknown";
  if (op == "error") {
    const uint32_t command = line.number(1, "COMMAND");
    // The code is read as 16 unsigned bits and then taken as signed, so a negative code is given
    // by its bit pattern: 0xFFFF or 65535 becomes -1, while "-1" itself is refused by number().
    const auto code = static_cast<int16_t>(number(op + " CODE", line.text(2, "CODE"), 0xFFFF));
    server.respondWithError(command, code);
    return "ok";
  }
  if (op == "ignore") {
    server.ignore(line.number(1, "COMMAND"));
    return "ok";
  }
  if (op == "answer") {
    server.answerNormally(line.number(1, "COMMAND"));
    return "ok";
  }
  if (op == "close") {
    server.closeConnections();
    return "ok";
  }
  if (op == "closeinstruments") {
    server.closeInstrumentConnections(line.number(1, "SERIAL"));
    return "ok";
  }
  if (op == "delay") {
    const uint32_t command = line.number(1, "COMMAND");
    server.delay(command, std::chrono::milliseconds(line.number(2, "MS")));
    return "ok";
  }
  if (op == "raise") {
    server.raiseVerifyVersion(line.flag(1, "0|1"));
    return "ok";
  }
  if (op == "pieces") {
    server.setStreamPieceSamples(line.number(1, "SAMPLES"));
    return "ok";
  }
  if (op == "cut") {
    server.cutNextDataAnswer(line.number(1, "BYTES"));
    return "ok";
  }
  if (op == "repeatformat") {
    server.repeatDataFormat(line.flag(1, "0|1"));
    return "ok";
  }
  if (op == "count")
    return "count " + std::to_string(server.requestCount(line.number(1, "COMMAND")));
  return "error unknown control " + op;
}

struct Options {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  uint32_t count = 1;
  bool discovery = false;
  std::vector<uint32_t> instruments;
};

// More servers side by side than any test or benchmark needs would only
// exhaust the process's descriptors.
constexpr uint32_t kMostServers = 256;

Options parseOptions(int argc, char** argv) {
  Options options;
  // Options come in pairs of name and value, hence the step of two. A repeated option replaces its
  // earlier value, except --instrument, which adds to the list.
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    // Checked before the value is looked for, so an unknown last option is reported as unknown. It
    // also lets the final else below stand for --instrument.
    if (option != "--address" && option != "--port" && option != "--ports" &&
        option != "--discovery" && option != "--instrument")
      throw BadArgument("unknown option '" + option + "'");
    if (i + 1 == argc)
      throw BadArgument(option + " needs a value");
    const std::string value = argv[i + 1];
    if (option == "--address")
      options.address = value;
    else if (option == "--port")
      options.port = static_cast<uint16_t>(number(option, value, UINT16_MAX));
    else if (option == "--ports") {
      options.count = static_cast<uint32_t>(number(option, value, kMostServers));
      // main hands the first server to the controls, so there must be one.
      if (options.count == 0)
        throw BadArgument(option + ": at least one server is needed");
    } else if (option == "--discovery")
      options.discovery = number(option, value, 1) != 0;
    else
      options.instruments.push_back(number32(option, value));
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for ahead of parsing, so help is printed even when other arguments are wrong, and
  // without starting the library.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::cout << kUsage << std::endl;
      return 0;
    }
  }
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const BadArgument& error) {
    std::cerr << "zorvan_instrument_server: " << error.what() << " (--help for the usage)"
              << std::endl;
    return 2;
  }
  // Must come before the first server is made. The servers live inside the try block below, so
  // they are destroyed, after an exception too, before zorvan_hw_fini() runs.
  zorvan_hw_init();
  int status = 0;
  try {
    constexpr uint16_t kDiscoveryPort = 5450;
    std::vector<std::unique_ptr<InstrumentServer>> servers;
    for (uint32_t index = 0; index < options.count; ++index) {
      // Only the first server gets a fixed port; with discovery that is kDiscoveryPort and --port
      // is not used. For --port 6000 --ports 3 the servers ask for 6000, 0 and 0.
      const uint16_t wanted = index > 0 ? 0 : options.discovery ? kDiscoveryPort : options.port;
      servers.push_back(std::make_unique<InstrumentServer>(options.address, wanted));
      for (const uint32_t productId : options.instruments)
        if (servers.back()->addInstrument(productId) == 0)
          throw BadArgument("--instrument: no demo instrument has product id " +
                            std::to_string(productId));
    }
    InstrumentServer& server = *servers.front();
    zorvan_nw_discovery_server* announcer = nullptr;
    if (options.discovery && zorvan_nw_discovery_server_new("ZVISS", kDiscoveryPort, &announcer) != 0)
      throw std::runtime_error("the discovery server cannot start");
    // Holds null without --discovery, and then no deleter runs. Being declared after servers, it
    // is destroyed first, so the discovery server goes before the listeners close.
    std::unique_ptr<zorvan_nw_discovery_server, decltype(&zorvan_nw_discovery_server_delete)>
        announcing(announcer, &zorvan_nw_discovery_server_delete);
    // Printed only once the servers listen, their instruments are shared and any discovery server
    // has started, so a parent process can connect as soon as it reads a port. std::endl flushes,
    // which matters when the output is a pipe.
    for (const std::unique_ptr<InstrumentServer>& listening : servers)
      std::cout << "port " << listening->port() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string word; in >> word;)
        words.push_back(word);
      if (words.empty())
        continue;
      if (words[0] == "quit")
        break;
      // Handled here because the discovery object is local to main. A repeated silent finds it
      // already null and still answers ok.
      if (words[0] == "silent") {
        // Clients then see the server age while it stays reachable.
        announcing.reset();
        std::cout << "ok" << std::endl;
        continue;
      }
      // The inner try keeps a bad control from ending the program: the error is that line's one
      // answer and the loop goes on.
      try {
        std::cout << control(server, ControlLine(std::move(words))) << std::endl;
      } catch (const std::exception& error) {
        std::cout << "error " << error.what() << std::endl;
      }
    }
  } catch (const BadArgument& error) {
    // Reached when an --instrument yields no demo. This handler must precede the std::exception
    // one, which would otherwise catch BadArgument and give status 1.
    std::cerr << "zorvan_instrument_server: " << error.what() << std::endl;
    status = 2;
  } catch (const std::exception& error) {
    std::cerr << "zorvan_instrument_server: " << error.what() << std::endl;
    status = 1;
  }
  zorvan_hw_fini();
  return status;
}
