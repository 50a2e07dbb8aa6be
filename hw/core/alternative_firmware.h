#pragma once

namespace Zorvan {

// Whether the controller firmware loader of the model family that carries
// two controller images loads the second one. Process-wide: false when the
// library is loaded, set through object I/O, and kept across
// zorvan_hw_fini. It takes effect for instruments set up afterwards.
bool isAlternativeFirmwareEnabled() noexcept;
void setAlternativeFirmwareEnabled(bool enabled) noexcept;

}  // namespace Zorvan
