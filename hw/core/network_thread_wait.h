#pragma once

#include "thread_wait.h"

namespace Zorvan {

// Server events, connects and the network's reports reach the caller on the
// network library's threads, and a caller's callback there may call into
// this library and wait: for a connect, a response, or another thread's
// callback. Every such wait of this library is announced to the network
// library, which runs its I/O on another thread meanwhile, so that the
// wait never holds up what it waits for, nor any other server. On a thread
// that is not the network library's an announcement costs a call.
extern const ThreadWaitAnnouncer kNetworkThreadWaits;

// One announced wait, for the lifetime of the object.
class NetworkThreadWait : public AnnouncedWait {
public:
  NetworkThreadWait() : AnnouncedWait(&kNetworkThreadWaits) {}
};

}  // namespace Zorvan
