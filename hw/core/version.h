#pragma once

#include <cstdint>
#include <string>

namespace Zorvan {

// A firmware, hardware or library version: four numbers and a free suffix
// (such as "b3") that is printed right after them.
class Version {
public:
  Version() = default;
  Version(uint16_t major, uint16_t minor, uint16_t release, uint16_t build,
          std::string extra = {});

  uint16_t getMajor() const { return m_major; }
  uint16_t getMinor() const { return m_minor; }
  uint16_t getRelease() const { return m_release; }
  uint16_t getBuild() const { return m_build; }
  const std::string& getExtra() const { return m_extra; }

  // "major.minor.release.build" followed directly by the suffix.
  std::string toString() const;
  // major in bits 63..48, minor 47..32, release 31..16, build 15..0; the
  // suffix is not represented.
  uint64_t toUInt64() const;

private:
  uint16_t m_major = 0;
  uint16_t m_minor = 0;
  uint16_t m_release = 0;
  uint16_t m_build = 0;
  std::string m_extra;
};

// Whether an actual version can stand in for the required one: same major
// and minor, release at least the required one. This is deliberately not an
// ordering: a newer minor or major is as incompatible as an older one.
bool isVersionCompatible(const Version& required, const Version& actual);

}  // namespace Zorvan
