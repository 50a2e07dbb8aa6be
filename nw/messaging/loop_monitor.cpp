#include "loop_monitor.h"

#include "thread_name.h"

#include <algorithm>
#include <system_error>

namespace Zorvan::Nw {

// One thread of the loop as the monitor sees it.
class LoopMonitor::Slot {
public:
  // Odd while the thread runs a caller's code: one more at each entry and
  // each return, so that the monitor tells one call from the next.
  std::atomic<uint64_t> marks{0};
  // Whether a stand-in runs for the current caller's code; the stand-in
  // itself under standInMutex.
  std::atomic<bool> stoodIn{false};
  std::mutex standInMutex;
  std::shared_ptr<StandInThreads::StandIn> standIn;
  // The monitor's own, under its mutex: the marks it saw last, and since
  // when.
  uint64_t seenMarks = 0;
  std::chrono::steady_clock::time_point seenSince;
};

namespace {

struct ThisThread {
  LoopMonitor* monitor = nullptr;
  LoopMonitor::Slot* slot = nullptr;
  // How deep the caller's code goes on this thread (a callback that calls
  // the library, which calls another callback at once).
  int callerDepth = 0;
};
thread_local ThisThread t_thread;

}  // namespace

LoopMonitor::LoopThread::LoopThread(LoopMonitor& monitor)
    : m_monitor(monitor), m_slot(std::make_unique<Slot>()) {
  t_thread = {&monitor, m_slot.get(), 0};
  std::lock_guard lock(monitor.m_mutex);
  monitor.m_slots.push_back(m_slot.get());
}

LoopMonitor::LoopThread::~LoopThread() {
  {
    std::lock_guard lock(m_monitor.m_mutex);
    m_monitor.m_slots.remove(m_slot.get());
  }
  t_thread = {};
}

LoopMonitor::LoopMonitor(boost::asio::io_context& context, std::string standInName)
    : m_standIns(context, std::move(standInName), *this) {}

LoopMonitor::~LoopMonitor() {
  stop();
  joinStandIns();
}

void LoopMonitor::start() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = false;
    m_woken = false;
  }
  m_asleep.store(false);
  m_standIns.restart();
  m_thread = std::thread([this] { run(); });
}

void LoopMonitor::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable())
    m_thread.join();
}

void LoopMonitor::joinStandIns() { m_standIns.joinAll(); }

void LoopMonitor::callerCodeBegins() noexcept {
  ThisThread& here = t_thread;
  if (here.slot == nullptr || here.callerDepth++ != 0)
    return;
  here.slot->marks.fetch_add(1);
  // After the mark: a monitor that went to sleep before it is woken, one
  // that goes later sees it.
  if (here.monitor->m_asleep.load() && here.monitor->m_asleep.exchange(false))
    here.monitor->wake();
}

void LoopMonitor::callerCodeEnds() noexcept {
  ThisThread& here = t_thread;
  if (here.slot == nullptr || here.callerDepth == 0 || --here.callerDepth != 0)
    return;
  Slot& slot = *here.slot;
  slot.marks.fetch_add(1);
  // After the mark: a stand-in called before it is seen here, one called
  // later is dismissed by the monitor, which sees the mark.
  if (slot.stoodIn.load())
    here.monitor->dismissStandIn(slot);
}

void LoopMonitor::wake() noexcept {
  {
    std::lock_guard lock(m_mutex);
    m_woken = true;
  }
  m_changed.notify_all();
}

void LoopMonitor::run() {
  setThreadName("nw-monitor");
  std::unique_lock lock(m_mutex);
  size_t quietPolls = 0;
  while (!m_stopping) {
    quietPolls = pollLocked() ? 0 : quietPolls + 1;
    if (quietPolls < kQuietPolls) {
      m_changed.wait_for(lock, kPollPeriod, [this] { return m_stopping; });
      continue;
    }
    // No caller's code for a while: sleep until the next mark. Said before
    // the marks are read again, so that a mark made meanwhile either is
    // seen here or wakes the monitor.
    m_asleep.store(true);
    if (!anyCallerCodeLocked())
      m_changed.wait(lock, [this] { return m_woken || m_stopping; });
    m_asleep.store(false);
    m_woken = false;
    quietPolls = 0;
  }
}

bool LoopMonitor::pollLocked() {
  // Read before the marks: code still running at a second look has run at
  // least from its first look until now.
  const auto now = std::chrono::steady_clock::now();
  bool any = false;
  for (Slot* slot : m_slots) {
    const uint64_t marks = slot->marks.load();
    if (marks % 2 == 0)
      continue;
    any = true;
    if (marks != slot->seenMarks) {
      slot->seenMarks = marks;
      // Read after the marks: the code may have begun after `now`, while
      // this thread was held up before it looked, and counting from `now`
      // would call a stand-in for code that has run less than
      // kLongCallerCode.
      slot->seenSince = std::chrono::steady_clock::now();
    } else if (now - slot->seenSince >= kLongCallerCode) {
      standInFor(*slot, marks);
    }
  }
  return any;
}

bool LoopMonitor::anyCallerCodeLocked() const {
  return std::any_of(m_slots.begin(), m_slots.end(),
                     [](const Slot* slot) { return slot->marks.load() % 2 != 0; });
}

void LoopMonitor::standInFor(Slot& slot, uint64_t marks) {
  std::lock_guard lock(slot.standInMutex);
  if (slot.standIn)
    return;
  slot.standIn = m_standIns.call();
  if (!slot.standIn)
    return;
  slot.stoodIn.store(true);
  // The caller's code may have returned meanwhile, before its thread could
  // see the stand-in.
  if (slot.marks.load() != marks) {
    slot.stoodIn.store(false);
    m_standIns.dismiss(std::exchange(slot.standIn, nullptr));
  }
}

void LoopMonitor::dismissStandIn(Slot& slot) noexcept {
  std::lock_guard lock(slot.standInMutex);
  slot.stoodIn.store(false);
  m_standIns.dismiss(std::exchange(slot.standIn, nullptr));
}

}  // namespace Zorvan::Nw
