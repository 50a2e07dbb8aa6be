#pragma once

#include <string_view>

namespace Zorvan::Nw {

// Names the calling thread. Linux keeps at most 15 characters, so longer
// names are cut rather than refused; an empty name leaves the name alone.
void setThreadName(std::string_view name);

}  // namespace Zorvan::Nw
