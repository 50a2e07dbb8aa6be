/*
 * Discovers the order of cabled scopes by driving a port of the chain's end scope and asking which
 * candidate senses it. Each scope found leaves the candidates and becomes the new end, until no
 * candidate answers. A separate check passes the driven signal along a finished chain from front
 * to back. Sensing a port also makes it an input, which is how ports are released.
 */
#include "combined/combining_bus_walk.h"

#include "devices/abstract_hardware_oscilloscope.h"

#include <algorithm>
#include <cstdint>

namespace Zorvan::CombiningBus {

namespace {

AbstractCombiDetect& detectorOf(const std::shared_ptr<AbstractHardwareOscilloscope>& scope) {
  return *scope->getCombiDetect();
}

struct Found {
  Scopes::iterator candidate;
  uint64_t port = 0;
};

// The first candidate that senses the driven pin; port 1 is asked only
// when port 0 reads low.
Found findSensing(Scopes& candidates) {
  for (auto it = candidates.begin(); it != candidates.end(); ++it) {
    AbstractCombiDetect& detector = detectorOf(*it);
    if (detector.sense(0))
      return {it, 0};
    if (detector.sense(1))
      return {it, 1};
  }
  return {candidates.end(), 0};
}

// One walk: drive the end's port, find who senses it, carry on from the
// found scope's other port.
template <typename EndOf, typename Attach>
void walk(Scopes& chain, Scopes& candidates, uint64_t port, EndOf&& endOf, Attach&& attach) {
  // The chain must hold at least one scope, as its end is read first. Each further round takes
  // away one candidate, so the loop ends.
  for (;;) {
    AbstractCombiDetect& end = detectorOf(endOf(chain));
    end.drive(port, true);
    const Found found = findSensing(candidates);
    end.drive(port, false);
    if (found.candidate == candidates.end())
      return;
    std::shared_ptr<AbstractHardwareOscilloscope> next = *found.candidate;
    candidates.erase(found.candidate);
    attach(chain, std::move(next));
    // The port that sensed the signal faces the chain, so the next one to drive is the opposite:
    // found on port 0, drive port 1.
    port = found.port == 0 ? 1 : 0;
  }
}

void release(const std::shared_ptr<AbstractHardwareOscilloscope>& scope) {
  detectorOf(scope).sense(0);
  detectorOf(scope).sense(1);
}

}  // namespace

void releaseAll(const Scopes& scopes) {
  for (const auto& scope : scopes)
    release(scope);
}

void walkFront(Scopes& chain, Scopes& candidates) {
  walk(
      chain, candidates, 0, [](Scopes& c) -> auto& { return c.front(); },
      [](Scopes& c, std::shared_ptr<AbstractHardwareOscilloscope> scope) {
        c.insert(c.begin(), std::move(scope));
      });
}

void walkBack(Scopes& chain, Scopes& candidates) {
  walk(
      chain, candidates, 1, [](Scopes& c) -> auto& { return c.back(); },
      [](Scopes& c, std::shared_ptr<AbstractHardwareOscilloscope> scope) {
        c.push_back(std::move(scope));
      });
}

bool isChainIntact(const Scopes& chain) {
  bool intact = true;
  if (!chain.empty()) {
    // The front scope's orientation is unknown here, so both its ports are driven. A chain of one
    // scope, or none, counts as intact.
    detectorOf(chain.front()).drive(0, true);
    detectorOf(chain.front()).drive(1, true);
    for (size_t k = 1; k < chain.size(); ++k) {
      AbstractCombiDetect& member = detectorOf(chain[k]);
      if (member.sense(0)) {
        member.drive(1, true);
      } else if (member.sense(1)) {
        member.drive(0, true);
      } else {
        intact = false;
        break;
      }
      // Released only once this member drives its far port, so the next member can sense this one
      // alone and not a scope further back.
      release(chain[k - 1]);
    }
  }
  releaseAll(chain);
  return intact;
}

}  // namespace Zorvan::CombiningBus
