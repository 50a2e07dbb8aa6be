#pragma once

namespace Zorvan {

// How a library says that the calling thread is about to wait. A thread of
// a pool whose work others depend on (the network library's I/O threads,
// which also run callers' callbacks) has its share of the pool's work
// carried on by another thread for as long as it waits, so that what it
// waits for, or anything else of the pool, is not held up by the wait. On
// any other thread nothing happens. Nested announcements count once.
struct ThreadWaitAnnouncer {
  void (*begins)();
  void (*ends)();
};

// One announced wait, for the lifetime of the object; none without an
// announcer.
class AnnouncedWait {
public:
  explicit AnnouncedWait(const ThreadWaitAnnouncer* announcer) : m_announcer(announcer) {
    if (m_announcer != nullptr)
      m_announcer->begins();
  }
  ~AnnouncedWait() {
    if (m_announcer != nullptr)
      m_announcer->ends();
  }
  AnnouncedWait(const AnnouncedWait&) = delete;
  AnnouncedWait& operator=(const AnnouncedWait&) = delete;

private:
  const ThreadWaitAnnouncer* const m_announcer;
};

}  // namespace Zorvan
