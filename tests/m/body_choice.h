#pragma once
// Runs a test under each body that the options can choose on this machine:
// the best one, then with AVX-512, FMA3, AVX and SSE4.2 switched off in turn.

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zorvan::Test {

struct BodyChoice {
  std::string name;
  std::vector<int> switchedOff;
};

inline std::vector<BodyChoice> bodyChoices() {
  return {{"best", {}},
          {"avx2fma3", {ZORVAN_M_OPTION_AVX512F}},
          {"avx", {ZORVAN_M_OPTION_AVX512F, ZORVAN_M_OPTION_FMA3}},
          {"sse42", {ZORVAN_M_OPTION_AVX512F, ZORVAN_M_OPTION_FMA3, ZORVAN_M_OPTION_AVX}},
          {"generic",
           {ZORVAN_M_OPTION_AVX512F, ZORVAN_M_OPTION_FMA3, ZORVAN_M_OPTION_AVX, ZORVAN_M_OPTION_SSE42}}};
}

class UnderEachBody : public ::testing::TestWithParam<BodyChoice> {
protected:
  void SetUp() override {
    zorvan_m_init();
    for (int id : GetParam().switchedOff)
      ASSERT_EQ(zorvan_m_setopt(id, 0), 0);
  }
  void TearDown() override { zorvan_m_fini(); }
};

inline std::string bodyChoiceName(const ::testing::TestParamInfo<BodyChoice>& info) {
  return info.param.name;
}

}  // namespace Zorvan::Test
