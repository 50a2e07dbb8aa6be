#pragma once

// The combining bus behind the pin chips of simulated instruments: cables
// join a port of one instrument to a port of another. An input pin reads
// the level its cabled peer drives, low when nothing drives it; a port's
// status pin reads high while a cable is plugged there. The enable, bus,
// clock and master lines each instrument drives are recorded.
//
// A model hands its chip's registers to its CombiPinChip after every write
// and asks it for the levels at its inputs, both under the model's own
// lock; the cables never call a model, so the lock order is always model,
// then cables.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zorvan::Test::UsbSim {

class CombiPinChip {
public:
  virtual ~CombiPinChip() = default;
  // The chip's output levels and its direction (or configuration) register
  // as they are after a write.
  virtual void registersChanged(uint16_t levels, uint16_t directions) = 0;
  // What the cables give the chip's pins.
  virtual uint16_t cableLevels() = 0;
};

// Where the pins of one family's chip sit. Bus, clock and master lines are
// active low; a mask of 0 means the chip has no such line.
struct CombiPinLayout {
  uint16_t ports[2];
  uint16_t statusPins[2];
  // KXC: a set configuration bit makes the pin an input; KXF: a set
  // direction bit makes it drive.
  bool directionBitIsInput;
  uint16_t enableBits;
  // KXF: enabled while the bit is clear; KXC: while both bits are set.
  bool enableActiveLow;
  std::vector<uint16_t> busLines;
  uint16_t clockLine;
  uint16_t masterLine;

  static const CombiPinLayout kxf;
  static const CombiPinLayout kxc;
};

class CombiningBusCables {
public:
  // The lines an instrument drives, as its chip last set them.
  struct Lines {
    bool enabled = false;
    std::vector<bool> busLines;
    bool clockLine = false;
    bool masterLine = false;
    bool operator==(const Lines&) const = default;
  };

  CombiningBusCables();

  // The new instrument's chip, for its model; instruments are numbered
  // from 0 in the order they were added.
  std::shared_ptr<CombiPinChip> addInstrument(const CombiPinLayout& layout, std::string name);

  void plug(size_t instrumentA, uint64_t portA, size_t instrumentB, uint64_t portB);
  // Pulls the cable at that port, whichever its other end.
  void pull(size_t instrument, uint64_t port);

  Lines lines(size_t instrument) const;
  // Each change of a recorded line, in order: "<name> enable 1",
  // "<name> bus1 0", "<name> clock 1", "<name> master 0".
  std::vector<std::string> lineChanges() const;
  void clearLineChanges();

  struct State;

private:
  std::shared_ptr<State> state;
};

}  // namespace Zorvan::Test::UsbSim
