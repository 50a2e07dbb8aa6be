#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan {

class AbstractZVIPServer;

// The library's instrument servers, in order of addition.
class ZVIPServers {
public:
  uint32_t getCount() const;
  // Empty when the index is not below the count.
  std::shared_ptr<AbstractZVIPServer> getByIndex(uint32_t index) const;

  // Emitted on the adding thread, outside the list's mutex.
  boost::signals2::signal<void(const std::shared_ptr<AbstractZVIPServer>&)> added;

private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<AbstractZVIPServer>> m_servers;
};

}  // namespace Zorvan
