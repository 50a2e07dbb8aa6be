#pragma once

#include "option_flags.h"

namespace Zorvan::M {

// Sets every flag from the processor's features (as libzorvan-core reports
// them) and the FFTW options from whether their libraries are loaded.
void refreshOptionFlags();

// Whether the processor has every feature a body of this instruction set
// needs, whatever the options say.
bool processorHasIsa(Isa isa);

}  // namespace Zorvan::M
