/*
 * Simulates the wiring between the pin chips of several instruments. Each chip object stores its
 * output and direction registers in a shared state, which derives the active lines from them and
 * logs the changes. Reading a chip's inputs looks up the cabled peer and works out the levels from
 * the peer's stored registers. One mutex guards all of it, and the chips share ownership of the
 * state, so they keep working after the cables object is gone.
 */
#include "usbsim/combining_bus_cables.h"

#include <map>
#include <utility>

namespace Zorvan::Test::UsbSim {

const CombiPinLayout CombiPinLayout::kxf{
  .ports = {0x0020, 0x0010},
  .statusPins = {0x0080, 0x0040},
  .directionBitIsInput = false,
  .enableBits = 0x0008,
  .enableActiveLow = true,
  .busLines = {0x2000, 0x1000},
  .clockLine = 0x0800,
  .masterLine = 0,
};

const CombiPinLayout CombiPinLayout::kxc{
  .ports = {0x0100, 0x0200},
  .statusPins = {0x0400, 0x0800},
  .directionBitIsInput = true,
  .enableBits = 0x0084,
  .enableActiveLow = false,
  .busLines = {0x0008, 0x0010, 0x0020},
  .clockLine = 0x0040,
  .masterLine = 0x0002,
};

struct CombiningBusCables::State {
  struct Instrument {
    CombiPinLayout layout;
    std::string name;
    uint16_t levels = 0;
    uint16_t directions = 0;
    Lines lines{};

    // The two families read the direction register in opposite ways: with directions 0, a kxf pin
    // does not drive, while a kxc pin does.
    bool drives(uint16_t pin) const {
      return layout.directionBitIsInput ? (directions & pin) == 0 : (directions & pin) != 0;
    }
    // An active-low line counts as active only while the chip drives it.
    bool lineActive(uint16_t pin) const { return pin != 0 && drives(pin) && (levels & pin) == 0; }
  };
  using PortKey = std::pair<size_t, uint64_t>;

  mutable std::mutex mutex;
  std::vector<Instrument> instruments;
  // Each cable is stored twice, once from either end, so a lookup from one port finds the other
  // directly.
  std::map<PortKey, PortKey> cables;
  std::vector<std::string> changes;

  // The caller holds mutex.
  void record(size_t index) {
    Instrument& in = instruments[index];
    Lines now;
    const uint16_t enable = in.layout.enableBits;
    // Active-low needs the masked bits clear; otherwise all of them must be set, so for kxc a
    // level of 0x0080 alone does not enable, but 0x0084 does. Direction bits play no part here.
    now.enabled = in.layout.enableActiveLow ? (in.levels & enable) == 0
                                            : (in.levels & enable) == enable;
    for (uint16_t line : in.layout.busLines)
      now.busLines.push_back(in.lineActive(line));
    now.clockLine = in.lineActive(in.layout.clockLine);
    now.masterLine = in.lineActive(in.layout.masterLine);
    // Logs only differences from the previous write. If a kxf chip starts driving 0x1000 with its
    // level low, the entry is the name followed by "bus1 1"; repeating the same registers adds
    // nothing.
    const auto note = [&](const std::string& what, bool before, bool after) {
      if (before != after)
        changes.push_back(in.name + " " + what + (after ? " 1" : " 0"));
    };
    note("enable", in.lines.enabled, now.enabled);
    // The at() stays in range because addInstrument sizes the stored busLines from the same
    // layout.
    for (size_t i = 0; i < now.busLines.size(); ++i)
      note("bus" + std::to_string(i), in.lines.busLines.at(i), now.busLines[i]);
    note("clock", in.lines.clockLine, now.clockLine);
    note("master", in.lines.masterLine, now.masterLine);
    in.lines = std::move(now);
  }

  // The caller holds mutex. Example: a kxf port 0 is cabled to a kxc port 1. The cable alone gives
  // the status pin 0x0080; if the peer also drives 0x0200 high, port pin 0x0020 is added and the
  // result is 0x00A0. A peer that drives low, or does not drive, leaves 0x0080.
  uint16_t cableLevels(size_t index) const {
    const Instrument& in = instruments[index];
    uint16_t levels = 0;
    for (uint64_t port = 0; port < 2; ++port) {
      const auto peer = cables.find({index, port});
      if (peer == cables.end())
        continue;
      levels |= in.layout.statusPins[port];
      const Instrument& other = instruments[peer->second.first];
      const uint16_t pin = other.layout.ports[peer->second.second];
      if (other.drives(pin) && (other.levels & pin) != 0)
        levels |= in.layout.ports[port];
    }
    return levels;
  }
};

namespace {

class CabledPinChip final : public CombiPinChip {
public:
  CabledPinChip(std::shared_ptr<CombiningBusCables::State> state, size_t index)
      : state(std::move(state)), index(index) {}

  // Takes both registers whole, not just the changed bits, so they must be stored together before
  // record compares the lines.
  void registersChanged(uint16_t levels, uint16_t directions) override {
    std::lock_guard lock(state->mutex);
    auto& in = state->instruments[index];
    in.levels = levels;
    in.directions = directions;
    state->record(index);
  }

  uint16_t cableLevels() override {
    std::lock_guard lock(state->mutex);
    return state->cableLevels(index);
  }

private:
  std::shared_ptr<CombiningBusCables::State> state;
  size_t index;
};

}  // namespace

CombiningBusCables::CombiningBusCables() : state(std::make_shared<State>()) {}

std::shared_ptr<CombiPinChip> CombiningBusCables::addInstrument(const CombiPinLayout& layout,
                                                                std::string name) {
  // Holding the lock over both the append and the index keeps the numbering right when instruments
  // are added concurrently. Instruments are never removed, so an index stays valid for the life of
  // the state.
  std::lock_guard lock(state->mutex);
  State::Instrument in{.layout = layout, .name = std::move(name)};
  in.lines.busLines.assign(layout.busLines.size(), false);
  state->instruments.push_back(std::move(in));
  return std::make_shared<CabledPinChip>(state, state->instruments.size() - 1);
}

void CombiningBusCables::plug(size_t instrumentA, uint64_t portA, size_t instrumentB,
                              uint64_t portB) {
  std::lock_guard lock(state->mutex);
  state->cables[{instrumentA, portA}] = {instrumentB, portB};
  state->cables[{instrumentB, portB}] = {instrumentA, portA};
}

void CombiningBusCables::pull(size_t instrument, uint64_t port) {
  std::lock_guard lock(state->mutex);
  const auto found = state->cables.find({instrument, port});
  if (found == state->cables.end())
    return;
  // The far end goes first, because its key is read from the entry that the next line erases.
  // Erasing another map element leaves found valid.
  state->cables.erase(found->second);
  state->cables.erase(found);
}

CombiningBusCables::Lines CombiningBusCables::lines(size_t instrument) const {
  std::lock_guard lock(state->mutex);
  return state->instruments.at(instrument).lines;
}

std::vector<std::string> CombiningBusCables::lineChanges() const {
  std::lock_guard lock(state->mutex);
  return state->changes;
}

// Clears only the log. The stored lines stay, so the next entry is still a change from the chip's
// latest state.
void CombiningBusCables::clearLineChanges() {
  std::lock_guard lock(state->mutex);
  state->changes.clear();
}

}  // namespace Zorvan::Test::UsbSim
