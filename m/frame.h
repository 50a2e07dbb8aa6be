#pragma once

#include <cstdint>

namespace Zorvan::M {

int64_t referenceCount();

}  // namespace Zorvan::M
