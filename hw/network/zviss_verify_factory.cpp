/*
 * Turns a type id into a new verification object built from the given capabilities. Two constant
 * tables pair ids with maker functions, one for oscilloscopes and one for generators, and each
 * createVerify overload searches its own table and calls the maker it finds. An id that is not in
 * the table gives an empty pointer, which the caller has to test for. To support another class,
 * add an entry with a maker of the table's function type.
 */
#include "network/abstract_hardware_zviss.h"

#include "models/abstract_hardware_generator_verify_fx2.h"
#include "models/abstract_hardware_oscilloscope_verify_combined.h"
#include "models/abstract_hardware_oscilloscope_verify_fx2.h"
#include "models/abstract_hardware_oscilloscope_verify_fx3.h"
#include "models/kxa/verify_kxa.h"
#include "models/kxb/verify_kxb.h"
#include "models/kxc/verify_kxc.h"
#include "models/kxf/verify_kxf.h"
#include "models/kxp/verify_kxp.h"
#include "models/model_factories.h"
#include "models/pla/verify_pla.h"
#include "network/hardware_generator_verify_zviss.h"

#include <array>

namespace Zorvan {

namespace {

// Without members: the description's combination block gives them.
std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeVerifyCombined(
    const OscilloscopeCapabilities& capabilities, uint32_t) {
  return std::make_shared<AbstractHardwareOscilloscopeVerifyCombined>(capabilities);
}

// The unnamed argument is the product id that createVerify hands to every oscilloscope maker. This
// class is built from the capabilities alone, but the parameter must stay for the function to fit
// OscilloscopeVerifyFactory.
std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeVerifyFX2(
    const OscilloscopeCapabilities& capabilities, uint32_t) {
  return std::make_shared<AbstractHardwareOscilloscopeVerifyFX2>(capabilities);
}

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeVerifyFX3(
    const OscilloscopeCapabilities& capabilities, uint32_t) {
  return std::make_shared<AbstractHardwareOscilloscopeVerifyFX3>(capabilities);
}

// One table row. The table is constexpr, so both members must be usable in constant expressions.
struct RebuildableVerify {
  uint32_t typeId;
  OscilloscopeVerifyFactory make;
};

// The oscilloscope classes a server's record may name. The block-mode
// wrapper's and the remote twin's ids are never rebuilt; every generator
// class is of the other kind here.
constexpr std::array kRebuildable{
    RebuildableVerify{AbstractHardwareOscilloscopeVerifyCombined::kTypeId, makeVerifyCombined},
    RebuildableVerify{4098, makeVerifyFX2},
    RebuildableVerify{4099, makeOscilloscopeVerifyPLA},
    RebuildableVerify{4100, makeOscilloscopeVerifyKXA},
    RebuildableVerify{4101, makeOscilloscopeVerifyKXB},
    RebuildableVerify{4102, makeOscilloscopeVerifyKXC},
    RebuildableVerify{4103, makeOscilloscopeVerifyKXP},
    RebuildableVerify{4104, makeVerifyFX3},
    RebuildableVerify{4105, makeOscilloscopeVerifyKXF},
};

std::shared_ptr<AbstractHardwareGeneratorVerify> makeGeneratorVerifyFX2(
    const GeneratorCapabilities& capabilities) {
  return std::make_shared<AbstractHardwareGeneratorVerifyFX2>(capabilities);
}

// Only the capabilities are passed in, so the new object has no connection from here.
std::shared_ptr<AbstractHardwareGeneratorVerify> makeGeneratorVerifyZVISS(
    const GeneratorCapabilities& capabilities) {
  return std::make_shared<HardwareGeneratorVerifyZVISS>(capabilities);
}

// A separate row type, because generator makers take no product id and return another base class.
struct RebuildableGeneratorVerify {
  uint32_t typeId;
  GeneratorVerifyFactory make;
};

// The generator classes a server's record may name. The remote twin is
// rebuilt too: the generator hands it its connection.
constexpr std::array kRebuildableGenerator{
    RebuildableGeneratorVerify{8192, makeGeneratorVerifyFX2},
    RebuildableGeneratorVerify{8193, makeGeneratorVerifyKXA},
    RebuildableGeneratorVerify{8194, makeGeneratorVerifyKXC},
    RebuildableGeneratorVerify{HardwareGeneratorVerifyZVISS::kTypeId, makeGeneratorVerifyZVISS},
};

}  // namespace

// The type of the capabilities argument picks the overload, and with it the table: an id is looked
// up among the generator classes only, whatever it may mean for oscilloscopes. Id 8192, for
// example, ends in makeGeneratorVerifyFX2.
std::shared_ptr<AbstractHardwareVerify> AbstractHardwareZVISS::createVerify(
    uint32_t typeId, const GeneratorCapabilities& capabilities) {
  for (const RebuildableGeneratorVerify& entry : kRebuildableGenerator) {
    if (entry.typeId == typeId)
      return entry.make(capabilities);
  }
  return {};
}

std::shared_ptr<AbstractHardwareVerify> AbstractHardwareZVISS::createVerify(
    uint32_t typeId, const OscilloscopeCapabilities& capabilities, uint32_t productId) {
  // The first match wins, so a second row with the same id would never be reached. Id 4098 calls
  // makeVerifyFX2, which ignores the product id.
  for (const RebuildableVerify& entry : kRebuildable) {
    if (entry.typeId == typeId)
      return entry.make(capabilities, productId);
  }
  return {};
}

}  // namespace Zorvan
