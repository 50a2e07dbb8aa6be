/*
 * Formats a version, packs its numbers into 64 bits and tests whether one version can replace
 * another.
 */
#include "core/version.h"

#include <fmt/format.h>

#include <utility>

namespace Zorvan {

Version::Version(uint16_t major, uint16_t minor, uint16_t release, uint16_t build,
                 std::string extra)
    : m_major(major), m_minor(minor), m_release(release), m_build(build),
      m_extra(std::move(extra)) {}

std::string Version::toString() const {
  return fmt::format("{}.{}.{}.{}{}", m_major, m_minor, m_release, m_build, m_extra);
}

uint64_t Version::toUInt64() const {
  return (uint64_t{m_major} << 48) | (uint64_t{m_minor} << 32) | (uint64_t{m_release} << 16) |
         uint64_t{m_build};
}

// Build and suffix play no part: where 2.1.5 is required, 2.1.7 passes, but 2.1.4 and 2.2.0 do
// not.
bool isVersionCompatible(const Version& required, const Version& actual) {
  return actual.getMajor() == required.getMajor() && actual.getMinor() == required.getMinor() &&
         actual.getRelease() >= required.getRelease();
}

}  // namespace Zorvan
