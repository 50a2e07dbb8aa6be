#include "combined/oscilloscope_combiner.h"

#include "list/device_list.h"

namespace Zorvan {

OscilloscopeCombiner::OscilloscopeCombiner(DeviceList& deviceList) : m_deviceList(deviceList) {}

OscilloscopeCombiner::~OscilloscopeCombiner() = default;

// No instrument of this build can be combined yet, so there is nothing to
// re-check or to find; the bracket announces what a search changes at once.
void OscilloscopeCombiner::update() { DeviceList::UpdateScope bracket(m_deviceList); }

}  // namespace Zorvan
