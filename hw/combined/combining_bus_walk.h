#pragma once

#include <memory>
#include <vector>

namespace Zorvan {

class AbstractHardwareOscilloscope;

// Pin steps of the combining-bus walks. Every scope passed has a detector.
namespace CombiningBus {

using Scopes = std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>;

// Makes both ports of every scope inputs again.
void releaseAll(const Scopes& scopes);
// Extends the chain from its front (towards port 0 of the front scope) or
// its back, taking each scope found out of the candidates.
void walkFront(Scopes& chain, Scopes& candidates);
void walkBack(Scopes& chain, Scopes& candidates);
// Whether every member still senses its neighbour along the chain; every
// port is released afterwards.
bool isChainIntact(const Scopes& chain);

}  // namespace CombiningBus

}  // namespace Zorvan
