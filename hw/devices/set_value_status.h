#pragma once

namespace Zorvan {

// Whether two doubles are equal for a setter: never with a NaN; infinities
// only with the same infinity; both below 1e-12 in magnitude always; else
// within one machine epsilon of the larger magnitude.
bool is_equal_approx(double a, double b) noexcept;

// Tells the calling thread how a setter or verifier treated a request: the
// value obtained lay inside [min, max] while the request did not (a NaN
// request or bound counts as outside) gives VALUE_CLIPPED; otherwise a value
// that differs from the request gives VALUE_MODIFIED; otherwise the status
// stays as it is.
void set_value_status(double actual, double requested, double min, double max) noexcept;

}  // namespace Zorvan
