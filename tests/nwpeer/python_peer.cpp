/*
 * Talks to a Python script line by line, counting posted lines so that a reply can be matched to
 * the latest one.
 */
#include "nwpeer/python_peer.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace Zorvan::Test {

PythonPeer::PythonPeer(const std::string& script)
    : m_process(pythonCommand(testDataPath(script))) {}

void PythonPeer::post(const std::string& line) {
  m_process.writeLine(line);
  ++m_unanswered;
}

std::string PythonPeer::reply(int limitSeconds) {
  for (;;) {
    std::optional<std::string> line = m_process.readLine(std::chrono::seconds(limitSeconds));
    if (!line)
      throw std::runtime_error("the Python peer said nothing for " + std::to_string(limitSeconds) +
                               " s, or ended");
    // Progress lines answer nothing and leave the count alone, but each one restarts the time
    // limit.
    if (line->rfind("progress ", 0) == 0)
      continue;
    // Answers to earlier posts are skipped: after two posts and a command the count is 3, and the
    // third answer is returned.
    if (--m_unanswered > 0)
      continue;
    m_unanswered = 0;
    if (line->rfind("error", 0) == 0)
      throw std::runtime_error("Python peer: " + *line);
    return *line;
  }
}

std::string PythonPeer::command(const std::string& line, int limitSeconds) {
  post(line);
  return reply(limitSeconds);
}

uint16_t PythonPeer::listen(const std::string& certificate, const std::string& key) {
  const std::string answer = command(certificate.empty() ? "listen"
                                                         : "listen " + certificate + " " + key);
  // The port follows the first space, so "x 4433" gives 4433.
  return static_cast<uint16_t>(std::stoi(answer.substr(answer.find(' ') + 1)));
}

}  // namespace Zorvan::Test
