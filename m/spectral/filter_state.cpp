/*
 * Derives a missing filter form from a stored one on first demand and keeps the result in its
 * slot. Zeros and poles convert to a transfer function and back, and sections come from either.
 * The getters share one helper that loads, computes and publishes.
 */
#include "spectral/filter_state.h"

#include "spectral/filter_conversions.h"

namespace Zorvan::M {

using FilterState::IIR::SOS;
using FilterState::IIR::TF;
using FilterState::IIR::ZPK;

namespace {

// The stored form, or the one computed now and published; a thread that
// loses the race drops its own result for the winner's.
template <typename Form, typename Compute>
std::shared_ptr<const Form> getOrPublish(SharedSlot<const Form>& slot, Compute compute) {
  if (std::shared_ptr<const Form> stored = slot.load())
    return stored;
  std::shared_ptr<const Form> computed = compute();
  if (!computed)
    return nullptr;
  return slot.storeIfEmpty(std::move(computed));
}

}  // namespace

std::shared_ptr<const ZPK> getZpkForm(_zorvan_m_filter_state& state) {
  return getOrPublish(state.zpk, [&]() -> std::shared_ptr<const ZPK> {
    if (auto tf = state.tf.load())
      return std::make_shared<const ZPK>(tfToZpk(*tf));
    return nullptr;
  });
}

std::shared_ptr<const TF> getTfForm(_zorvan_m_filter_state& state) {
  return getOrPublish(state.tf, [&]() -> std::shared_ptr<const TF> {
    if (auto zpk = state.zpk.load())
      return std::make_shared<const TF>(zpkToTf(*zpk));
    return nullptr;
  });
}

std::shared_ptr<const SOS> getSosForm(_zorvan_m_filter_state& state) {
  return getOrPublish(state.sos, [&]() -> std::shared_ptr<const SOS> {
    auto sos = std::make_shared<SOS>();
    // With both forms present the sections come from zpk, even if zpk was itself derived from tf.
    if (auto zpk = state.zpk.load())
      sos->sections = zpkToSos(*zpk);
    else if (auto tf = state.tf.load())
      sos->sections = tfToSos(*tf);
    else
      return nullptr;
    sos->rowPointers.reserve(sos->sections.size());
    // The addresses point into the rows' own buffers, so no row may be resized or replaced after
    // this loop.
    for (auto& row : sos->sections)
      sos->rowPointers.push_back(row.data());
    return sos;
  });
}

}  // namespace Zorvan::M
