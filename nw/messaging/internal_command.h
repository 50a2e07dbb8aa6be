#pragma once

#include <cstdint>

namespace Zorvan::Nw {

// Commands below firstApplicationCommand belong to the library; the rest are
// delivered to the application.
namespace InternalCommand {
constexpr uint32_t legacyProbe = 0;
constexpr uint32_t serverName = 1;
constexpr uint32_t ping = 2;
constexpr uint32_t ready = 3;
constexpr uint32_t startTls = 4;
constexpr uint32_t hostName = 5;
}  // namespace InternalCommand

constexpr uint32_t firstApplicationCommand = 256;

}  // namespace Zorvan::Nw
