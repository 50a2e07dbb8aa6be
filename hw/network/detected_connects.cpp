#include "network/detected_connects.h"

#include "network/abstract_zvip_server.h"

#include <utility>

namespace Zorvan {

std::shared_ptr<DetectedConnects> DetectedConnects::create() {
  return std::shared_ptr<DetectedConnects>(new DetectedConnects);
}

void DetectedConnects::request(const std::shared_ptr<AbstractZVIPServer>& server) {
  std::unique_lock lock(m_mutex);
  if (m_closed || !m_queued.insert(server).second)
    return;
  m_order.push_back(server);
  // Withdrawn and requested again, a server is in the order more than once.
  if (m_order.size() > 2 * m_queued.size() + kAtOnce)
    compactOrder();
  startWaiting(lock);
}

void DetectedConnects::compactOrder() {
  std::deque<Waiting> order;
  std::set<Waiting, std::owner_less<Waiting>> kept;
  for (Waiting& waiting : m_order)
    if (m_queued.count(waiting) != 0 && kept.insert(waiting).second)
      order.push_back(std::move(waiting));
  m_order.swap(order);
}

void DetectedConnects::withdraw(const std::shared_ptr<AbstractZVIPServer>& server) {
  std::lock_guard lock(m_mutex);
  m_queued.erase(server);
}

void DetectedConnects::withdrawAll() {
  std::deque<Waiting> order;
  std::set<Waiting, std::owner_less<Waiting>> queued;
  std::lock_guard lock(m_mutex);
  order.swap(m_order);
  queued.swap(m_queued);
}

void DetectedConnects::close() {
  withdrawAll();
  std::lock_guard lock(m_mutex);
  m_closed = true;
}

size_t DetectedConnects::underWay() const {
  std::lock_guard lock(m_mutex);
  return m_underWay;
}

size_t DetectedConnects::waiting() const {
  std::lock_guard lock(m_mutex);
  return m_queued.size();
}

void DetectedConnects::startWaiting(std::unique_lock<std::mutex>& lock) {
  while (!m_closed && m_underWay < kAtOnce && !m_order.empty()) {
    const Waiting next = std::move(m_order.front());
    m_order.pop_front();
    if (m_queued.erase(next) == 0)
      continue;
    ++m_underWay;
    lock.unlock();
    bool started = false;
    if (const std::shared_ptr<AbstractZVIPServer> server = next.lock(); server && !server->isRemoved())
      started = server->connectInBackground([self = shared_from_this()] { self->finished(); });
    lock.lock();
    if (!started)
      --m_underWay;
  }
}

void DetectedConnects::finished() {
  std::unique_lock lock(m_mutex);
  --m_underWay;
  startWaiting(lock);
}

}  // namespace Zorvan
