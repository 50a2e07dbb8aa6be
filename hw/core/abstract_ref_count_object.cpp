/*
 * Emits an object's lifetime signals; the atomic exchange lets one of several racing callers emit
 * removed.
 */
#include "core/abstract_ref_count_object.h"

namespace Zorvan {

AbstractRefCountObject::~AbstractRefCountObject() { destroyed(); }

void AbstractRefCountObject::setRemoved() {
  if (!m_removed.exchange(true))
    removed();
}

}  // namespace Zorvan
