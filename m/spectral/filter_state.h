#pragma once
// The record behind a zorvan_m_filter_state handle. Each form goes from null
// to set once and is never changed after, so what a getter hands out stays
// valid for the life of the state; concurrent getters that compute the same
// missing form race to publish it and the loser adopts the winner's.

#include "shared_slot.h"
#include "spectral/filter_forms.h"
#include "spectral/sos_filter.h"

#include <memory>

struct _zorvan_m_filter_state {
  Zorvan::SharedSlot<const Zorvan::M::FilterState::IIR::ZPK> zpk;
  Zorvan::SharedSlot<const Zorvan::M::FilterState::IIR::TF> tf;
  Zorvan::SharedSlot<const Zorvan::M::FilterState::IIR::SOS> sos;
  // Plain fields: execute, reset and destroy come from one thread at a time.
  std::unique_ptr<Zorvan::M::Filter::AbstractFilter> executor;
  bool initialiseFromFirstSample = false;

  ~_zorvan_m_filter_state() {
    executor.reset();
    sos.store(nullptr);
    tf.store(nullptr);
    zpk.store(nullptr);
  }
};

namespace Zorvan::M {

// Null when the form is missing and cannot be computed from the others (the
// sections alone convert to nothing). Conversion errors propagate.
std::shared_ptr<const FilterState::IIR::ZPK> getZpkForm(_zorvan_m_filter_state& state);
std::shared_ptr<const FilterState::IIR::TF> getTfForm(_zorvan_m_filter_state& state);
std::shared_ptr<const FilterState::IIR::SOS> getSosForm(_zorvan_m_filter_state& state);

}  // namespace Zorvan::M
