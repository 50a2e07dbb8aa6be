/*
 * Keeps two independent limits for the whole process in atomics, so any thread reads or changes
 * them without a lock. Setters store the value as given, zero included, without checking a range.
 */
#include "connection_limits.h"

#include <atomic>

namespace Zorvan::Nw {
namespace {

std::atomic<uint64_t> g_sendQueueBytes{ConnectionLimits::defaultSendQueueBytes};
std::atomic<uint64_t> g_undeliveredBytes{ConnectionLimits::defaultUndeliveredBytes};

}  // namespace

uint64_t ConnectionLimits::sendQueueBytes() { return g_sendQueueBytes.load(); }

void ConnectionLimits::setSendQueueBytes(uint64_t bytes) { g_sendQueueBytes.store(bytes); }

uint64_t ConnectionLimits::undeliveredBytes() { return g_undeliveredBytes.load(); }

void ConnectionLimits::setUndeliveredBytes(uint64_t bytes) { g_undeliveredBytes.store(bytes); }

}  // namespace Zorvan::Nw
