#include "trigger.h"

namespace Zorvan::Trigger {

// A trigger that never searched holds no state, and freeing null frees
// nothing.
Trigger::~Trigger() { zorvan_m_state_free(&m_state); }

}  // namespace Zorvan::Trigger
