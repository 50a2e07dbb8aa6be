// Conversions between the filter forms: the documented small cases, the
// pairing rules' failures, and every design's transfer function and sections
// against scipy.signal.
#include "filter_oracle.h"
#include "spectral/filter_conversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace Zorvan::Test;
using Zorvan::M::Rows;

constexpr double quietNaN = std::numeric_limits<double>::quiet_NaN();
const Complex j(0.0, 1.0);

TEST(FilterConversions, SmallCases) {
  using namespace Zorvan::M;
  const auto tf = normalizeTf({0, 2, 4}, {0, 2, 1});
  EXPECT_EQ(tf.b, (std::vector<double>{1, 2}));
  EXPECT_EQ(tf.a, (std::vector<double>{1, 0.5}));
  EXPECT_THROW(normalizeTf({1}, {0, 0}), std::invalid_argument);
  EXPECT_THROW(normalizeTf({1}, {}), std::invalid_argument);

  const auto zpk = tfToZpk({1, -1}, {1, -0.5});
  EXPECT_EQ(zpk.zeros, std::vector<Complex>{1.0});
  EXPECT_EQ(zpk.poles, std::vector<Complex>{0.5});
  EXPECT_EQ(zpk.gain, 1.0);

  // The zero filter (a peak of infinite Q) has gain 0 and no zeros.
  const auto zero = tfToZpk({0, 0, 0}, {1, -0.5, 0.25});
  EXPECT_EQ(zero.gain, 0.0);
  EXPECT_TRUE(zero.zeros.empty());
  EXPECT_EQ(zero.poles.size(), 2u);

  const auto back = zpkToTf({-1.0, -1.0}, {0.5 + 0.5 * j, 0.5 - 0.5 * j}, 2);
  EXPECT_EQ(back.b, (std::vector<double>{2, 4, 2}));
  EXPECT_EQ(back.a, (std::vector<double>{1, -1, 0.5}));

  const std::vector<double> b{0.9, -1.2, 0.9}, a{1, -1.2, 0.8};
  EXPECT_EQ(tfToSos(b, a), (Rows{{0.9, -1.2, 0.9, 1, -1.2, 0.8}}));
  EXPECT_EQ(tfToSos({2}, {1, 0.5}), (Rows{{2, 0, 0, 1, 0.5, 0}}));
  EXPECT_EQ(zpkToSos({}, {}, 3), (Rows{{3, 0, 0, 1, 0, 0}}));

  EXPECT_TRUE(polynomialRoots({}).empty());
  EXPECT_TRUE(polynomialRoots({4}).empty());
  EXPECT_EQ(polynomialFromRoots({}), std::vector<Complex>{1.0});
}

TEST(FilterConversions, FourthOrderButterworthSections) {
  const State state = design({0, 0, 4, 1000, 100, 0, 0});
  const Zpk zpk = zpkOf(state.get());
  const Rows rows = sosOf(state.get());
  ASSERT_EQ(rows.size(), 2u);
  // Row 1 holds the pole pair nearest the unit circle: the larger p1 p2.
  double nearest = 0;
  for (const Complex& p : zpk.poles)
    nearest = std::max(nearest, std::abs(p));
  EXPECT_NEAR(rows[1][5], nearest * nearest, 1e-14);
  EXPECT_LT(rows[0][5], rows[1][5]);
  EXPECT_EQ(rows[0][0], zpk.gain);
  EXPECT_EQ(rows[1][0], 1.0);
}

TEST(FilterConversions, SortConjugatePairs) {
  using Zorvan::M::sortConjugatePairs;
  EXPECT_EQ(sortConjugatePairs({2.0, 1.0 + j, 1.0 - j, -3.0}),
            (std::vector<Complex>{1.0 + j, -3.0, 2.0}));
  EXPECT_TRUE(sortConjugatePairs({}).empty());
  EXPECT_THROW(sortConjugatePairs({1.0 + j}), std::invalid_argument);
  EXPECT_THROW(sortConjugatePairs({1.0 + j, 1.0 - 1.1 * j}), std::invalid_argument);
  // A NaN imaginary part belongs to no group and is dropped.
  EXPECT_EQ(sortConjugatePairs({Complex(0.5, quietNaN), 1.0 + j, 1.0 - j}),
            (std::vector<Complex>{1.0 + j}));
  // Equal real parts: partners are lined up by |Im| within the run.
  const auto run = sortConjugatePairs({0.5 + 2.0 * j, 0.5 - 0.2 * j, 0.5 + 0.2 * j, 0.5 - 2.0 * j});
  EXPECT_EQ(run, (std::vector<Complex>{0.5 + 0.2 * j, 0.5 + 2.0 * j}));
  // Partners within tol of each other are averaged.
  const auto near = sortConjugatePairs({0.3 + j, Complex(0.3, -1.0 - 1e-15)});
  ASSERT_EQ(near.size(), 1u);
  EXPECT_NEAR(near[0].imag(), 1.0 + 5e-16, 1e-16);
}

TEST(FilterConversions, PartnersThatCannotBeFound) {
  using namespace Zorvan::M;
  EXPECT_THROW(closestRealToUnitCircle({1.0 + j, 1.0 - j}), std::runtime_error);
  EXPECT_THROW(closestRealToUnitCircle({}), std::runtime_error);
  EXPECT_EQ(closestRealToUnitCircle({0.5 + j, 3.0, -1.5, 0.5}), 2u);
  EXPECT_EQ(closestRealToUnitCircle({2.0, 0.0}), 0u);
  // A NaN imaginary part is dropped by the pairing and leaves a pole short.
  EXPECT_THROW(zpkToSos({0.1, 0.2}, {Complex(0.5, quietNaN), Complex(0.4, quietNaN)}, 1), std::runtime_error);
}

// Every design of the table: its transfer function against zpk2tf of the
// same zeros and poles; its sections against zpk2sos for low- and high-pass,
// and the cascade's response against scipy's own design for the others,
// whose pairing may legitimately differ.
TEST(FilterConversions, DesignsAgainstScipy) {
  const auto designs = allDesigns();
  ScipyOracle oracle;
  std::vector<Zpk> zpks;
  std::vector<Tf> tfs;
  std::vector<Rows> sections;
  std::vector<size_t> requests;
  for (const auto& d : designs) {
    const State state = design(d);
    zpks.push_back(zpkOf(state.get()));
    tfs.push_back(tfOf(state.get()));
    sections.push_back(sosOf(state.get()));
    const Zpk& z = zpks.back();
    const std::string ours =
        pyComplexArray(z.zeros) + ", " + pyComplexArray(z.poles) + ", " + pyFloat(z.gain);
    std::string expression = "signal.zpk2tf(" + ours + ") + ";
    if (d.band < 2)
      expression += "(signal.zpk2sos(" + ours + "),)";
    else
      expression += "(C(signal.sosfreqz(" + pyRows(sections.back()) +
                    ", worN=1024)[1]), C(signal.freqz_zpk(*" + d.scipy("zpk") +
                    ", worN=1024)[1]))";
    requests.push_back(oracle.add(expression));
  }
  oracle.run();
  for (size_t i = 0; i < designs.size(); ++i) {
    SCOPED_TRACE(designs[i].name());
    const auto& expected = oracle.result(requests[i]);
    for (int part = 0; part < 2; ++part) {
      const auto& ours = part == 0 ? tfs[i].b : tfs[i].a;
      ASSERT_EQ(ours.size(), expected[part].size());
      const double scale = std::max(1.0, largestMagnitude(expected[part]));
      for (size_t k = 0; k < ours.size(); ++k)
        EXPECT_NEAR(ours[k], expected[part][k], 1e-10 * scale) << "coefficient " << k;
    }
    if (designs[i].band < 2) {
      const auto& rows = expected[2];
      ASSERT_EQ(rows.size(), 6 * sections[i].size());
      for (size_t k = 0; k < rows.size(); ++k)
        EXPECT_NEAR(sections[i][k / 6][k % 6], rows[k], 1e-10) << "row " << k / 6;
    } else {
      const auto ours = complexPairs(expected[2]);
      const auto theirs = complexPairs(expected[3]);
      double largest = 0, worst = 0;
      for (size_t k = 0; k < theirs.size(); ++k) {
        largest = std::max(largest, std::abs(theirs[k]));
        worst = std::max(worst, std::abs(ours[k] - theirs[k]));
      }
      EXPECT_LE(worst, 1e-10 * largest);
    }
  }
}

}  // namespace
