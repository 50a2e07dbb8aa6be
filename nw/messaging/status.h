#pragma once

#include <zorvan/nw.h>

namespace Zorvan::Nw {

// The constant text of a status code, nullptr outside 0..-64.
const char* statusText(int32_t status);

}  // namespace Zorvan::Nw
