#pragma once

#include "devices/abstract_combi_detect.h"

namespace Zorvan {

// The combining-bus detector of the scopes that are cabled into a chain;
// each model family has its own chip behind it.
class CombiDetectQMB : public AbstractCombiDetect {};

}  // namespace Zorvan
