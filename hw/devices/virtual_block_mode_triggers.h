#pragma once

// Software triggers of the virtual block mode: each searches one block of
// signed 16-bit samples after the other and remembers between blocks where
// its search stands, so that a condition begun in one block is found in a
// later one. One object serves one channel for one block measurement.

#include <cstdint>

namespace Zorvan {

class AbstractVirtualBlockModeTrigger {
public:
  AbstractVirtualBlockModeTrigger() = default;
  virtual ~AbstractVirtualBlockModeTrigger() = default;

  AbstractVirtualBlockModeTrigger(const AbstractVirtualBlockModeTrigger&) = delete;
  AbstractVirtualBlockModeTrigger& operator=(const AbstractVirtualBlockModeTrigger&) = delete;

  // True when the trigger point lies in this block, with its index in
  // position; position is written only then.
  virtual bool search(const int16_t* samples, uint32_t count, uint32_t& position) = 0;
};

// Fires at the first sample at or above level once the signal has been at
// or below armLevel and back at or above it.
class VirtualBlockModeTriggerRisingEdge final : public AbstractVirtualBlockModeTrigger {
public:
  VirtualBlockModeTriggerRisingEdge(int16_t armLevel, int16_t level)
      : armLevel(armLevel), level(level) {}
  bool search(const int16_t* samples, uint32_t count, uint32_t& position) override;

private:
  int16_t armLevel;
  int16_t level;
  uint32_t state = 0;
};

// The rising edge upside down.
class VirtualBlockModeTriggerFallingEdge final : public AbstractVirtualBlockModeTrigger {
public:
  VirtualBlockModeTriggerFallingEdge(int16_t armLevel, int16_t level)
      : armLevel(armLevel), level(level) {}
  bool search(const int16_t* samples, uint32_t count, uint32_t& position) override;

private:
  int16_t armLevel;
  int16_t level;
  uint32_t state = 0;
};

// Fires where the signal is inside [lowLevel, highLevel] at the first
// sample searched, else where it comes back towards the window, also when
// it jumps right over it.
class VirtualBlockModeTriggerInsideWindow final : public AbstractVirtualBlockModeTrigger {
public:
  VirtualBlockModeTriggerInsideWindow(int16_t lowLevel, int16_t highLevel)
      : lowLevel(lowLevel), highLevel(highLevel) {}
  bool search(const int16_t* samples, uint32_t count, uint32_t& position) override;

private:
  int16_t lowLevel;
  int16_t highLevel;
  uint32_t state = 0;
};

// Fires at the first sample outside [lowLevel, highLevel]; keeps no state.
class VirtualBlockModeTriggerOutsideWindow final : public AbstractVirtualBlockModeTrigger {
public:
  VirtualBlockModeTriggerOutsideWindow(int16_t lowLevel, int16_t highLevel)
      : lowLevel(lowLevel), highLevel(highLevel) {}
  bool search(const int16_t* samples, uint32_t count, uint32_t& position) override;

private:
  int16_t lowLevel;
  int16_t highLevel;
};

// Fires at the (minSamples + 1)-th consecutive sample inside the window.
class VirtualBlockModeTriggerInsideWindowLongerThan final
    : public AbstractVirtualBlockModeTrigger {
public:
  VirtualBlockModeTriggerInsideWindowLongerThan(int16_t lowLevel, int16_t highLevel,
                                                uint32_t minSamples)
      : lowLevel(lowLevel), highLevel(highLevel), minSamples(minSamples) {}
  bool search(const int16_t* samples, uint32_t count, uint32_t& position) override;

private:
  int16_t lowLevel;
  int16_t highLevel;
  uint32_t minSamples;
  uint64_t runLength = 0;  // consecutive samples inside, up to the present one
};

// Fires at the (minSamples + 1)-th consecutive sample outside the window on
// one side; crossing to the other side starts a new run.
class VirtualBlockModeTriggerOutsideWindowLongerThan final
    : public AbstractVirtualBlockModeTrigger {
public:
  VirtualBlockModeTriggerOutsideWindowLongerThan(int16_t lowLevel, int16_t highLevel,
                                                 uint32_t minSamples)
      : lowLevel(lowLevel), highLevel(highLevel), minSamples(minSamples) {}
  bool search(const int16_t* samples, uint32_t count, uint32_t& position) override;

private:
  int16_t lowLevel;
  int16_t highLevel;
  uint32_t state = 0;  // side of the run in progress: 1 none, 2 below, 3 above
  uint32_t minSamples;
  uint64_t runLength = 0;
};

}  // namespace Zorvan
