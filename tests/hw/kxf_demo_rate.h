#pragma once

// The demo KXF's top block rate: its signals run at 2/5000 of it, which the
// examples' printed frequencies are checked against.

#include "devices/hardware_info.h"
#include "devices/oscilloscope_capabilities.h"
#include "models/kxf/capabilities_kxf.h"

namespace Zorvan::Test {

inline double kxfDemoTopBlockRate() {
  HardwareInfo info;
  info.productId = static_cast<ProductID>(24);
  info.nameSuffix = "-1000QVRTW";
  info.isDemo = true;
  OscilloscopeCapabilities capabilities;
  buildOscilloscopeCapabilitiesKXF(capabilities, info);
  return capabilities.sampleRateMax[MeasureMode::Block].front();
}

}  // namespace Zorvan::Test
