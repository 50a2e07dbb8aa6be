#pragma once

#include <cstdint>

namespace Zorvan {

// Base of the settings-verification objects: rules that need no access to
// the instrument. Remote and combined instruments rebuild one from its type
// id, its version and its data block, so each derived class sets its own id,
// adds its own step to the version and may expose one data block.
class AbstractHardwareVerify {
public:
  AbstractHardwareVerify() = default;
  virtual ~AbstractHardwareVerify() = default;

  AbstractHardwareVerify(const AbstractHardwareVerify&) = delete;
  AbstractHardwareVerify& operator=(const AbstractHardwareVerify&) = delete;

  // Every class returns its base's version plus its own increment, so a
  // change anywhere in the chain changes the number.
  virtual uint32_t getVersion() const { return 2; }
  // The block of the most derived class that has one; blocks are not layered.
  virtual uint8_t* getData() { return nullptr; }
  virtual uint32_t getDataSize() const { return 0; }
  virtual uint32_t getTypeId() const { return typeId; }

protected:
  uint32_t typeId = 0;
};

}  // namespace Zorvan
