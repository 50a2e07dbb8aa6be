// Least-squares fit of y(i) = a e^(b i) through the logarithms of the
// samples.
#include <zorvan/m.h>

#include <cmath>

// The logarithms are summed as they are taken, in index order: the sums are
// those of a first pass that keeps every logarithm, without an array of count
// doubles, and nothing is written before the last sample has been checked.
int zorvan_m_fit_exp_f64(const double* data, uint64_t count, double* a, double* b) {
  double sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
  for (uint64_t i = 0; i < count; ++i) {
    if (data[i] <= 0.0)
      return -1;
    const double logarithm = std::log(data[i]);
    const double x = static_cast<double>(i);
    sx += x;
    sxx += static_cast<double>(i * i);
    sy += logarithm;
    sxy += x * logarithm;
  }
  const double n = static_cast<double>(count);
  const double d = n * sxx - sx * sx;
  if (a != nullptr)
    *a = std::exp((sxx * sy - sxy * sx) / d);
  if (b != nullptr)
    *b = (n * sxy - sy * sx) / d;
  return 0;
}
