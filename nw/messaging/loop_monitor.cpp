#include "loop_monitor.h"

#include "thread_name.h"

#include <algorithm>
#include <system_error>

namespace Zorvan::Nw {

// One thread of the loop as the monitor sees it.
class LoopMonitor::Slot {
public:
  // When the current caller's code began, written before the mark that
  // begins it: a monitor that reads the marks first reads this code's time
  // or a later code's, never an earlier one's.
  std::atomic<Clock::rep> began{0};
  // Odd while the thread runs a caller's code: one more at each entry and
  // each return, so that the monitor tells one call from the next.
  std::atomic<uint64_t> marks{0};
  // Whether a stand-in runs for the current caller's code; the stand-in
  // itself under standInMutex.
  std::atomic<bool> stoodIn{false};
  std::mutex standInMutex;
  std::shared_ptr<StandInThreads::StandIn> standIn;
  // The monitor's own, under its mutex: the marks it saw at its last look.
  uint64_t lookedAt = 0;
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

std::atomic<LoopMonitor::MomentHook> g_momentHook{nullptr};

// Caller's code begun by marks: each begins with one and returns with the
// next.
uint64_t begun(uint64_t marks) { return (marks + 1) / 2; }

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

void LoopMonitor::setMomentHook(MomentHook hook) noexcept { g_momentHook.store(hook); }

void LoopMonitor::atMoment(Moment moment) {
  if (const MomentHook hook = g_momentHook.load(std::memory_order_relaxed))
    hook(moment);
}

void LoopMonitor::callerCodeBegins() noexcept {
  ThisThread& here = t_thread;
  if (here.slot == nullptr || here.callerDepth++ != 0)
    return;
  Slot& slot = *here.slot;
  slot.began.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  slot.marks.fetch_add(1);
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
  while (!m_stopping) {
    const Look look = lookLocked();
    if (look.next) {
      m_changed.wait_until(lock, *look.next, [this] { return m_stopping; });
      continue;
    }
    // Nothing to watch: sleep until the next mark. Said before the marks are
    // read again, so that a mark made since the look either is seen here or
    // wakes the monitor.
    lock.unlock();
    atMoment(Moment::Sleep);
    lock.lock();
    // Read before it says it sleeps: a mark made a look period after the
    // monitor was seen asleep comes alone, however late this thread runs.
    const Clock::time_point sleptAt = Clock::now();
    m_asleep.store(true);
    if (!anyBeganSinceLookLocked())
      m_changed.wait(lock, [this] { return m_woken || m_stopping; });
    m_asleep.store(false);
    m_woken = false;
    m_wokeFromLongSleep = Clock::now() - sleptAt >= kLookPeriod;
  }
}

LoopMonitor::Look LoopMonitor::lookLocked() {
  // Read before the marks: code still running when they are read has run at
  // least from its beginning until now, however long this thread is held up
  // in between.
  atMoment(Moment::Look);
  Look look{Clock::now(), std::nullopt};
  bool began = false;
  std::optional<Clock::time_point> due;
  for (Slot* slot : m_slots) {
    const uint64_t marks = slot->marks.load();
    began = began || begun(marks) != begun(slot->lookedAt);
    slot->lookedAt = marks;
    if (marks % 2 == 0 || slot->stoodIn.load())
      continue;
    const Clock::time_point codeDue =
        Clock::time_point(Clock::duration(slot->began.load(std::memory_order_relaxed))) +
        kLongCallerCode;
    if (codeDue <= look.at) {
      atMoment(Moment::Due);
      standInFor(*slot, marks);
    }
    // Not due yet, or no thread could be started for it: looked at again.
    if (codeDue > look.at || !slot->stoodIn.load())
      due = std::min(due.value_or(codeDue), codeDue);
  }
  if (due)
    look.next = std::max(*due, look.at + kLongCallerCode);
  // Code that begins while the monitor looks on a period goes unannounced;
  // after one alone that has already returned, nothing is left to look at.
  const bool denseOrRunning = !m_wokeFromLongSleep || due;
  m_wokeFromLongSleep = false;
  if (began && denseOrRunning)
    look.next = std::min(look.next.value_or(look.at + kLookPeriod), look.at + kLookPeriod);
  return look;
}

bool LoopMonitor::anyBeganSinceLookLocked() const {
  return std::any_of(m_slots.begin(), m_slots.end(), [](const Slot* slot) {
    return begun(slot->marks.load()) != begun(slot->lookedAt);
  });
}

void LoopMonitor::standInFor(Slot& slot, uint64_t marks) {
  std::lock_guard lock(slot.standInMutex);
  // The code may have returned since the look, and dismissed a stand-in it
  // had: calling one now would be a second for code that no longer runs.
  if (slot.standIn || slot.marks.load() != marks)
    return;
  slot.standIn = m_standIns.call();
  if (!slot.standIn)
    return;
  atMoment(Moment::StandInCalled);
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
