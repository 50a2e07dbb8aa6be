#pragma once

// Tables that call the C functions of one header section on live
// instruments: each row names a call and the answer (value and status) that
// the instrument's capabilities give. Rows run in table order on one opened
// instrument, so a row may set up the state the rows after it ask about.

#include "hw/exports_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

namespace Zorvan::Test {

constexpr int32_t kSuccess = ZORVAN_HW_STATUS_SUCCESS;
constexpr int32_t kNotSupported = ZORVAN_HW_STATUS_NOT_SUPPORTED;
constexpr int32_t kInvalidValue = ZORVAN_HW_STATUS_INVALID_VALUE;
constexpr int32_t kInvalidChannel = ZORVAN_HW_STATUS_INVALID_CHANNEL;
constexpr int32_t kModified = ZORVAN_HW_STATUS_VALUE_MODIFIED;
constexpr int32_t kClipped = ZORVAN_HW_STATUS_VALUE_CLIPPED;

// What a call answered: its value (or the first value it wrote), a second
// value where it writes two, and the calling thread's status.
struct Answer {
  double value = 0;
  int32_t status = ZORVAN_HW_STATUS_SUCCESS;
  double second = 0;
};

// Values agree to 12 digits: the Parts state them in decimal.
inline bool operator==(const Answer& a, const Answer& b) {
  const auto same = [](double x, double y) {
    return x == y || (std::isnan(x) && std::isnan(y)) ||
           std::fabs(x - y) <= 1e-12 * std::max(std::fabs(x), std::fabs(y));
  };
  return same(a.value, b.value) && a.status == b.status && same(a.second, b.second);
}

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
  return out << std::setprecision(17) << "{value " << a.value << ", status " << a.status
             << ", second " << a.second
             << "}";
}

inline Answer answer(double value, int32_t status = ZORVAN_HW_STATUS_SUCCESS, double second = 0) {
  return Answer{value, status, second};
}

// Rows over a model record M: the call on the instrument's handle and the
// answer the model's capabilities give.
template <typename M>
struct ExportRow {
  const char* what;
  std::function<Answer(uint32_t handle, const M& model)> call;
  std::function<Answer(const M& model)> want;
};

// A call of f(handle, args...) whose result is the answer's value.
template <auto f, typename... Args>
auto ask(Args... args) {
  return [=](uint32_t handle, const auto&) {
    const double value = static_cast<double>(f(handle, args...));
    return Answer{value, status(), 0};
  };
}

// A call of f(handle, args..., &first, &second) that writes two values.
template <typename T, auto f, typename... Args>
auto askPair(Args... args) {
  return [=](uint32_t handle, const auto&) {
    T first{}, second{};
    f(handle, args..., &first, &second);
    return Answer{static_cast<double>(first), status(), static_cast<double>(second)};
  };
}

// The name of a model's test: "Demo" or "Remote" and the model.
template <typename M>
std::string modelTestName(const testing::TestParamInfo<M>& info) {
  return std::string(info.param.remote ? "Remote" : "Demo") + info.param.name;
}

template <typename M>
void runRows(uint32_t handle, const M& model, const std::vector<ExportRow<M>>& rows) {
  for (const ExportRow<M>& row : rows) {
    SCOPED_TRACE(row.what);
    const Answer got = row.call(handle, model);
    EXPECT_EQ(got, row.want(model)) << row.what;
  }
}

}  // namespace Zorvan::Test
