#pragma once

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Zorvan {

class AbstractHardwareOscilloscope;
class DeviceList;

// Finds instruments cabled together on the combining bus and lists each
// chain as one combined instrument; re-checks the chains it listed.
//
// Only one bus walk runs at a time, since a walk would see the pins another
// one drives. The search that follows a device-list notification never
// waits for a walk: it is left to the walk that runs, which searches again
// when it ends. A walk that reaches this object again on its own thread
// (a caller's callback inside it asking for an update) walks nothing.
class OscilloscopeCombiner {
public:
  using Scopes = std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>;

  explicit OscilloscopeCombiner(DeviceList& deviceList);
  ~OscilloscopeCombiner();

  OscilloscopeCombiner(const OscilloscopeCombiner&) = delete;
  OscilloscopeCombiner& operator=(const OscilloscopeCombiner&) = delete;

  // Re-checks the listed combinations and searches for new ones, inside one
  // update bracket.
  void update();
  void onDeviceListChanged();

private:
  void recheckCombinations();
  void searchCombinations();
  uint64_t collectCandidates(Scopes& candidates);
  void combineChain(const std::shared_ptr<AbstractHardwareOscilloscope>& start,
                    Scopes& candidates);
  void runPendingSearches();
  bool isWalkingThread() const;

  DeviceList& m_deviceList;
  std::mutex m_walkMutex;
  std::atomic<std::thread::id> m_walker{};
  std::atomic<bool> m_searchPending{false};
  boost::signals2::scoped_connection m_changedConnection;
};

}  // namespace Zorvan
