#pragma once

namespace Zorvan {

class DeviceList;

// Finds instruments cabled together on the combining bus and lists each
// chain as one combined instrument.
class OscilloscopeCombiner {
public:
  explicit OscilloscopeCombiner(DeviceList& deviceList);
  ~OscilloscopeCombiner();

  OscilloscopeCombiner(const OscilloscopeCombiner&) = delete;
  OscilloscopeCombiner& operator=(const OscilloscopeCombiner&) = delete;

  // Re-checks the listed combinations and searches for new ones.
  void update();

private:
  DeviceList& m_deviceList;
};

}  // namespace Zorvan
