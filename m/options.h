#pragma once

namespace Zorvan::M {

// Sets every flag from the processor's features (as libzorvan-core reports
// them) and the FFTW options from whether their libraries are loaded.
void refreshOptionFlags();

}  // namespace Zorvan::M
