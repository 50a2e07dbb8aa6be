/*
 * Finds the delay-line values at which a filter is already settled on a constant input of 1. Each
 * row of a cascade is split into numerator and denominator and solved alone as a small linear
 * system. The result is then scaled by the gain of the sections before it, so row order matters.
 */
#include "spectral/sos_filter.h"

#include <Eigen/LU>

#include <algorithm>
#include <stdexcept>

namespace Zorvan::M {

Eigen::MatrixXd companionMatrix(const std::vector<double>& a) {
  // Without the empty check, size() - 1 would wrap around.
  const Eigen::Index size = a.empty() ? 0 : static_cast<Eigen::Index>(a.size() - 1);
  Eigen::MatrixXd c = Eigen::MatrixXd::Zero(size, size);
  for (Eigen::Index j = 0; j < size; ++j)
    c(0, j) = -a[static_cast<size_t>(j + 1)] / a[0];
  for (Eigen::Index i = 1; i < size; ++i)
    c(i, i - 1) = 1.0;
  return c;
}

std::vector<double> tfInitialConditions(const std::vector<double>& b, const std::vector<double>& a) {
  const auto first = std::find_if(a.begin(), a.end(), [](double v) { return v != 0.0; });
  if (first == a.end())
    throw std::invalid_argument("");
  const double a0 = *first;
  std::vector<double> bn(b);
  // Leading zeros are dropped from a only; b keeps its own.
  std::vector<double> an(first, a.end());
  for (double& v : bn)
    v /= a0;
  for (double& v : an)
    v /= a0;
  const size_t m = std::max(bn.size(), an.size());
  bn.resize(m, 0.0);
  an.resize(m, 0.0);
  if (m < 2)
    return {};

  const Eigen::MatrixXd c = companionMatrix(an);
  const Eigen::Index size = static_cast<Eigen::Index>(m - 1);
  // A settled delay line reproduces itself, z = transpose(c) * z + rhs, hence identity minus the
  // transpose. With b = {1, 0, 0} and a = {1, -0.5, 0}, rhs is {0.5, 0} and zi is {1, 0}.
  const Eigen::MatrixXd system = Eigen::MatrixXd::Identity(size, size) - c.transpose();
  Eigen::VectorXd rhs(size);
  for (Eigen::Index i = 0; i < size; ++i)
    rhs(i) = bn[static_cast<size_t>(i + 1)] - an[static_cast<size_t>(i + 1)] * bn[0];
  const Eigen::VectorXd zi = system.fullPivLu().solve(rhs);
  return std::vector<double>(zi.data(), zi.data() + zi.size());
}

std::vector<std::vector<double>> sosInitialConditions(const std::vector<std::vector<double>>& rows) {
  // Checked before the fixed-offset slices below, which need six values.
  for (const auto& row : rows)
    if (row.size() != 6)
      throw std::invalid_argument("");
  std::vector<std::vector<double>> result;
  result.reserve(rows.size());
  double scale = 1.0;
  for (const auto& row : rows) {
    const std::vector<double> b(row.begin(), row.begin() + 3);
    const std::vector<double> a(row.begin() + 3, row.end());
    std::vector<double> zi = tfInitialConditions(b, a);
    for (double& v : zi)
      v *= scale;
    result.push_back(std::move(zi));
    // Each section's steady input is the previous sections' gain at 0 Hz.
    scale = scale * (b[0] + b[1] + b[2]) / (a[0] + a[1] + a[2]);
  }
  return result;
}

}  // namespace Zorvan::M
