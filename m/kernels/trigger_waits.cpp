// The runner of the states that only wait for a sample.
#include "trigger_machines.h"

namespace Zorvan::M::Trigger {

// Each turn looks up the current state's wait, scans to the sample that ends it and moves on
// without stepping index. When the block ends first, state is left alone, so the next block
// resumes the same wait.
template <typename T>
Outcome runWaits(const Samples<T>& samples, std::span<const Wait<T>> waits, int32_t firstState,
                 int32_t& state, uint64_t& index) {
  for (;;) {
    // Subtracting in 64 bits keeps an extreme state number from overflowing before the range test.
    const int64_t k = int64_t{state} - firstState;
    if (k < 0 || k >= static_cast<int64_t>(waits.size()))
      return Outcome::UnknownState;
    const Wait<T>& wait = waits[static_cast<size_t>(k)];
    if (!samples.advanceTo(index, wait.until))
      return Outcome::EndOfBlock;
    const int32_t next =
        wait.divertTo != noDivert && wait.divert.holds(samples.data[index]) ? wait.divertTo : wait.next;
    if (next == fires) {
      // With firstState 1, state 0 lies outside waits, so such a caller must replace it before the
      // next run, as runWindowInside does.
      state = 0;
      return Outcome::Fired;
    }
    state = next;  // the same sample is examined again in the next state
  }
}

template Outcome runWaits(const Samples<int16_t>&, std::span<const Wait<int16_t>>, int32_t, int32_t&, uint64_t&);
template Outcome runWaits(const Samples<uint8_t>&, std::span<const Wait<uint8_t>>, int32_t, int32_t&, uint64_t&);
template Outcome runWaits(const Samples<uint16_t>&, std::span<const Wait<uint16_t>>, int32_t, int32_t&, uint64_t&);
template Outcome runWaits(const Samples<float>&, std::span<const Wait<float>>, int32_t, int32_t&, uint64_t&);
template Outcome runWaits(const Samples<double>&, std::span<const Wait<double>>, int32_t, int32_t&, uint64_t&);

}  // namespace Zorvan::M::Trigger
