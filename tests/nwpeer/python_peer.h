#pragma once

#include "support/child_process.h"

#include <cstdint>
#include <string>

namespace Zorvan::Test {

// A Python peer (message_peer.py, or a script built on it such as
// zviss_peer.py) as a child process, driven one command line at a time; see
// the script for its commands.
class PythonPeer {
public:
  // The script is a path below the test tree.
  explicit PythonPeer(const std::string& script = "nwpeer/message_peer.py");

  // Sends a command and returns its one-line reply; throws when the peer
  // reports an error or says nothing within the limit. A long command's
  // progress lines each start the limit afresh: it bounds a peer that is
  // stuck, not one that a loaded machine makes slow.
  std::string command(const std::string& line, int limitSeconds = 120);
  // The same in two halves, for commands that block until the library acts.
  void post(const std::string& line);
  std::string reply(int limitSeconds = 120);

  // Listens (TLS when a certificate and key are given) and returns the port.
  uint16_t listen(const std::string& certificate = {}, const std::string& key = {});

  // For a test that signals the peer's process itself (stops it, say).
  pid_t pid() const { return m_process.pid(); }

private:
  ChildProcess m_process;
  // Commands sent whose replies were not read: after a reply the test gave
  // up on, the next reply read is that one's, and is passed over.
  int m_unanswered = 0;
};

}  // namespace Zorvan::Test
