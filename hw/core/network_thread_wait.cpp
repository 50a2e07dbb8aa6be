/*
 * Defines the announcer that pairs the network library's wait-begin and wait-end functions.
 */
#include "core/network_thread_wait.h"

#include <zorvan/nw.h>

namespace Zorvan {

const ThreadWaitAnnouncer kNetworkThreadWaits{&zorvan_nw_thread_wait_begin,
                                              &zorvan_nw_thread_wait_end};

}  // namespace Zorvan
