/*
 * Holds the fixed table of demo instruments and derives the public catalogue from it at compile
 * time. kModels carries what a demo of each model is built from; makeCatalogue copies the ids and
 * names into kCatalogue, which is one record longer. An id listed by demo_catalogue() leads
 * through find_demo_model() back to its full entry. Both return pointers to constant static data,
 * which callers must not free.
 */
#include "demo/demo_catalogue.h"

#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "models/kxf/capabilities_kxf.h"
#include "models/kxf/verify_kxf.h"
#include "models/kxp/capabilities_kxp.h"
#include "models/kxp/verify_kxp.h"
#include "models/pla/capabilities_pla.h"
#include "models/pla/verify_pla.h"

#include <array>

namespace Zorvan {

namespace {

// Models named by an OEM number use that one text as name and short name.
constexpr const char* kMtrNdw = "MTR-NDW";
constexpr const char* kMtrN = "MTR-N";
constexpr const char* kMtrNd = "MTR-ND";
constexpr const char* kMtrPd = "MTR-PD";
constexpr const char* kMtrQd = "MTR-QD";
constexpr const char* kMtrPdw = "MTR-PDW";
constexpr const char* kMtrQdw = "MTR-QDW";

// Pastes the model onto both function names, so that one word fills two neighbouring fields with a
// matching pair: KXB gives buildOscilloscopeCapabilitiesKXB and makeOscilloscopeVerifyKXB.
#define ZORVAN_SCOPE(model) buildOscilloscopeCapabilities##model, makeOscilloscopeVerify##model
#define ZORVAN_GENERATOR(model) buildGeneratorCapabilities##model, makeGeneratorVerify##model
// Fills the last three fields, battery flag included; a row with ZORVAN_GENERATOR has to add that
// flag itself.
#define ZORVAN_NO_GENERATOR nullptr, nullptr, false

// Values follow the field order of DemoModel. The size must equal the number of rows: with a
// larger one, the surplus entries would be zeros and end the catalogue early. Product ids must be
// unique, since the lookup stops at the first match. In the construction word, 0x0101 sets both
// bytes, 0x0100 only the object io answer and 0x0001 only the battery.
constexpr std::array<DemoModel, 19> kModels{{
    {18, "Pellum PLA", "PLA", "-100QV", 1, ZORVAN_SCOPE(PLA), 0x0000, ZORVAN_NO_GENERATOR},
    {13, "Kalvix KXA", "KXA", "-100", 2, ZORVAN_SCOPE(KXA), 0x0000, ZORVAN_GENERATOR(KXA), false},
    {15, "Kalvix KXB", "KXB", "-50", 4, ZORVAN_SCOPE(KXB), 0x0000, ZORVAN_NO_GENERATOR},
    {20, "Kalvix KXB DIFF", "KXBD", "-50", 4, ZORVAN_SCOPE(KXB), 0x0000, ZORVAN_NO_GENERATOR},
    {39, "Airvane AVBD", "AVBD", "-50", 4, ZORVAN_SCOPE(KXB), 0x0001, ZORVAN_NO_GENERATOR},
    {40, kMtrNdw, kMtrNdw, "", 4, ZORVAN_SCOPE(KXB), 0x0001, ZORVAN_NO_GENERATOR},
    {42, kMtrN, kMtrN, "", 4, ZORVAN_SCOPE(KXB), 0x0000, ZORVAN_NO_GENERATOR},
    {43, kMtrNd, kMtrNd, "", 4, ZORVAN_SCOPE(KXB), 0x0000, ZORVAN_NO_GENERATOR},
    {22, "Kalvix KXC", "KXC", "-540QVT", 2, ZORVAN_SCOPE(KXC), 0x0000, ZORVAN_GENERATOR(KXC), false},
    {35, "Airvane AVC", "AVC", "-540QVT", 2, ZORVAN_SCOPE(KXC), 0x0001, ZORVAN_GENERATOR(KXC), true},
    {24, "Kalvix KXF", "KXF", "-1000QVRTW", 4, ZORVAN_SCOPE(KXF), 0x0100, ZORVAN_NO_GENERATOR},
    {25, "Kalvix KXF DIFF", "KXFD", "-1000QVRTW", 4, ZORVAN_SCOPE(KXF), 0x0100, ZORVAN_NO_GENERATOR},
    {31, kMtrPd, kMtrPd, "-QVTW", 4, ZORVAN_SCOPE(KXF), 0x0000, ZORVAN_NO_GENERATOR},
    {32, kMtrQd, kMtrQd, "-QVT", 4, ZORVAN_SCOPE(KXF), 0x0000, ZORVAN_NO_GENERATOR},
    {37, kMtrPdw, kMtrPdw, "-QVTW", 4, ZORVAN_SCOPE(KXF), 0x0001, ZORVAN_NO_GENERATOR},
    {38, kMtrQdw, kMtrQdw, "-QVT", 4, ZORVAN_SCOPE(KXF), 0x0001, ZORVAN_NO_GENERATOR},
    {34, "Airvane AVF", "AVF", "-1000QVRT", 4, ZORVAN_SCOPE(KXF), 0x0101, ZORVAN_NO_GENERATOR},
    {36, "Airvane AVF DIFF", "AVFD", "-1000QVRT", 4, ZORVAN_SCOPE(KXF), 0x0101, ZORVAN_NO_GENERATOR},
    {19, "Kalvix KXP", "KXP", "-250QV", 1, ZORVAN_SCOPE(KXP), 0x0000, ZORVAN_NO_GENERATOR},
}};

#undef ZORVAN_SCOPE
#undef ZORVAN_GENERATOR
#undef ZORVAN_NO_GENERATOR

constexpr std::array<zorvan_hw_demo_info, kModels.size() + 1> makeCatalogue() {
  // The empty braces zero every record, and the loop stops one short of the end: with 19 models,
  // index 19 stays zero and is the terminator.
  std::array<zorvan_hw_demo_info, kModels.size() + 1> catalogue{};
  for (size_t index = 0; index < kModels.size(); ++index)
    catalogue[index] = {kModels[index].productId, kModels[index].name, kModels[index].shortName};
  return catalogue;
}

constexpr std::array<zorvan_hw_demo_info, kModels.size() + 1> kCatalogue = makeCatalogue();

}  // namespace

const DemoModel* find_demo_model(uint32_t productId) {
  for (const DemoModel& model : kModels)
    if (model.productId == productId)
      return &model;
  // No model has id 0, so looking up the terminator's id ends here as well.
  return nullptr;
}

const zorvan_hw_demo_info* demo_catalogue() { return kCatalogue.data(); }

}  // namespace Zorvan
