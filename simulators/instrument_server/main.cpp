// zorvan_instrument_server: a simulated instrument server on the network,
// which shares demo instruments for the tests, the examples and the
// benchmarks. `zorvan_instrument_server --help` prints how to use it (kUsage
// below).

#include "instrument_server.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

using Zorvan::Simulators::InstrumentServer;

namespace {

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

uint32_t number(const std::string& text) {
  return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

std::string control(InstrumentServer& server, const std::vector<std::string>& words) {
  const std::string& op = words.at(0);
  if (op == "add")
    return "serial " + std::to_string(server.addInstrument(number(words.at(1))));
  if (op == "remove")
    return server.removeInstrument(number(words.at(1))) ? "ok" : "unknown";
  if (op == "busy")
    return server.setBusy(number(words.at(1)), number(words.at(2)), true, words.at(3)) ? "ok"
                                                                                       : "unknown";
  if (op == "free")
    return server.setBusy(number(words.at(1)), number(words.at(2)), false, {}) ? "ok" : "unknown";
  if (op == "error") {
    server.respondWithError(number(words.at(1)), static_cast<int16_t>(number(words.at(2))));
    return "ok";
  }
  if (op == "ignore") {
    server.ignore(number(words.at(1)));
    return "ok";
  }
  if (op == "answer") {
    server.answerNormally(number(words.at(1)));
    return "ok";
  }
  if (op == "close") {
    server.closeConnections();
    return "ok";
  }
  if (op == "closeinstruments") {
    server.closeInstrumentConnections(number(words.at(1)));
    return "ok";
  }
  if (op == "delay") {
    server.delay(number(words.at(1)), std::chrono::milliseconds(number(words.at(2))));
    return "ok";
  }
  if (op == "raise") {
    server.raiseVerifyVersion(number(words.at(1)) != 0);
    return "ok";
  }
  if (op == "pieces") {
    server.setStreamPieceSamples(number(words.at(1)));
    return "ok";
  }
  if (op == "cut") {
    server.cutNextDataAnswer(number(words.at(1)));
    return "ok";
  }
  if (op == "repeatformat") {
    server.repeatDataFormat(number(words.at(1)) != 0);
    return "ok";
  }
  if (op == "count")
    return "count " + std::to_string(server.requestCount(number(words.at(1))));
  return "error unknown control " + op;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  uint16_t port = 0;
  uint32_t count = 1;
  bool discovery = false;
  std::vector<uint32_t> instruments;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::cout << kUsage << std::endl;
      return 0;
    }
    if (i + 1 == argc) {
      std::cerr << kUsage << std::endl;
      return 2;
    }
    if (option == "--address")
      address = argv[i + 1];
    else if (option == "--port")
      port = static_cast<uint16_t>(number(argv[i + 1]));
    else if (option == "--ports")
      count = std::max<uint32_t>(1, number(argv[i + 1]));
    else if (option == "--discovery")
      discovery = number(argv[i + 1]) != 0;
    else if (option == "--instrument")
      instruments.push_back(number(argv[i + 1]));
    else {
      std::cerr << kUsage << std::endl;
      return 2;
    }
  }
  zorvan_hw_init();
  int status = 0;
  try {
    constexpr uint16_t kDiscoveryPort = 5450;
    std::vector<std::unique_ptr<InstrumentServer>> servers;
    for (uint32_t index = 0; index < count; ++index) {
      const uint16_t wanted = index > 0 ? 0 : discovery ? kDiscoveryPort : port;
      servers.push_back(std::make_unique<InstrumentServer>(address, wanted));
      for (const uint32_t productId : instruments)
        servers.back()->addInstrument(productId);
    }
    InstrumentServer& server = *servers.front();
    zorvan_nw_discovery_server* announcer = nullptr;
    if (discovery && zorvan_nw_discovery_server_new("ZVISS", kDiscoveryPort, &announcer) != 0)
      throw std::runtime_error("the discovery server cannot start");
    std::unique_ptr<zorvan_nw_discovery_server, decltype(&zorvan_nw_discovery_server_delete)>
        announcing(announcer, &zorvan_nw_discovery_server_delete);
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
      if (words[0] == "silent") {
        // Clients then see the server age while it stays reachable.
        announcing.reset();
        std::cout << "ok" << std::endl;
        continue;
      }
      try {
        std::cout << control(server, words) << std::endl;
      } catch (const std::exception& error) {
        std::cout << "error " << error.what() << std::endl;
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "zorvan_instrument_server: " << error.what() << std::endl;
    status = 1;
  }
  zorvan_hw_fini();
  return status;
}
