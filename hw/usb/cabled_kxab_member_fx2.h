#pragma once

#include "devices/cabled_kxab_member.h"
#include "usb/abstract_hardware_oscilloscope_fx2.h"

#include <cstdint>

namespace Zorvan {

// An FX2 scope that the cabled KXA/KXB combination aligns by moving its
// trigger address: each access holds the driver mutex, since the
// combination calls from its own event loop while the driver's data-ready
// handling may be setting the same fields.
class CabledKXABMemberFX2 : public AbstractHardwareOscilloscopeFX2, public CabledKXABMember {
public:
  uint32_t getBlockReadStart() override;
  uint32_t getFixedReadOffset() override;
  void setTriggerAddress(uint32_t address) override;

protected:
  using AbstractHardwareOscilloscopeFX2::AbstractHardwareOscilloscopeFX2;
};

}  // namespace Zorvan
