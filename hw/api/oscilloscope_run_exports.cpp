/*
 * Starts, stops and force-triggers an oscilloscope named by its handle, and answers yes-or-no
 * questions about its measurement. Each export hands a small body to with_scope or
 * with_const_scope, with false as the fallback answer. The three actions also set a status that
 * tells why they failed, while the queries pass on the object's own answer unchanged.
 */
#include "api/oscilloscope_rules.h"
#include "combined/combi_sync_measurement_failed.h"

#include <zorvan/hw.h>

#include <exception>

using namespace Zorvan;

namespace {

// A refused action is UNSUCCESSFUL.
bool succeeded(bool done) {
  // Hands the result through, so that a body can return it directly; true leaves the status as it
  // was.
  if (!done)
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
  return done;
}

}  // namespace

// Run control and measurement state.

bool zorvan_hw_oscilloscope_start(uint32_t handle) {
  return with_scope(handle, false, [](Oscilloscope& scope) {
    // Only start turns failures of the object into statuses of their own.
    try {
      // start reports failure only by throwing, so reaching the next line means success.
      scope.start();
      return true;
    } catch (const ECombiSyncMeasurementFailed&) {
      set_status(ZORVAN_HW_STATUS_SYNCHRONIZATION_FAILED);
    } catch (const Oscilloscope::EMeasurementRunning&) {
      set_status(ZORVAN_HW_STATUS_MEASUREMENT_RUNNING);
    } catch (const std::exception&) {
      // Handlers are tried in order, so this general one has to stay last: placed earlier it would
      // catch any specific error derived from std::exception.
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    }
    return false;
  });
}

bool zorvan_hw_oscilloscope_stop(uint32_t handle) {
  return with_scope(handle, false,
                    [](Oscilloscope& scope) { return succeeded(scope.stop()); });
}

bool zorvan_hw_oscilloscope_force_trigger(uint32_t handle) {
  return with_scope(handle, false, [](Oscilloscope& scope) {
    // Block is a bit position in the mode mask, hence the shift. Without that mode the object is
    // not asked at all.
    if ((scope.getMeasureModes() & (1u << MeasureMode::Block)) == 0) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return false;
    }
    return succeeded(scope.forceTrigger());
  });
}

bool zorvan_hw_oscilloscope_is_data_ready(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) { return s.isDataReady(); });
}

bool zorvan_hw_oscilloscope_is_data_overflow(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) { return s.isDataOverflow(); });
}

bool zorvan_hw_oscilloscope_is_running(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) { return s.isRunning(); });
}

bool zorvan_hw_oscilloscope_is_triggered(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) { return s.isTriggered(); });
}

bool zorvan_hw_oscilloscope_is_timeout_triggered(uint32_t handle) {
  return with_const_scope(handle, false,
                          [](const Oscilloscope& s) { return s.isTimeoutTriggered(); });
}

bool zorvan_hw_oscilloscope_is_force_triggered(uint32_t handle) {
  return with_const_scope(handle, false,
                          [](const Oscilloscope& s) { return s.isForceTriggered(); });
}
