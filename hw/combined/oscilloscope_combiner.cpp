#include "combined/oscilloscope_combiner.h"

namespace Zorvan {

OscilloscopeCombiner::OscilloscopeCombiner(DeviceList& deviceList) : m_deviceList(deviceList) {}

OscilloscopeCombiner::~OscilloscopeCombiner() = default;

// No instrument of this build can be combined yet, so there is nothing to
// re-check or to find.
void OscilloscopeCombiner::update() {}

}  // namespace Zorvan
