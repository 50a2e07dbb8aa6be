/*
 * Checks the calculations behind the KXA's analogue front end by calling them directly, with no
 * device or simulated unit. The first two tests compare switch words, table indexes and command
 * bytes with fixed values. The other two work on the resistance path: a trigger level is turned
 * into a raw sample code and converted back to ohms, and the extreme codes are checked by
 * themselves. The conversion overwrites its buffer, 16-bit samples going in and floats coming out,
 * so each buffer has four bytes per sample.
 */
#include "usb/kxa/front_end_kxa.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace Zorvan;

namespace {

// Option 1: c0 2.5 V, c1 = c5 1 Mohm, c2 100 ohm, c3 1 Mohm; option 2: c0
// 2.5 V, c1 = c4 10 kohm, c2 = c5 100 kohm, c3 1 Mohm (the fixture's).
const std::array<double, 6> kOption1 = {2.5, 1e6, 100.0, 1e6, 0.0, 1e6};
const std::array<double, 6> kOption2 = {2.5, 1e4, 1e5, 1e6, 1e4, 1e5};

TEST(KxaFrontEnd, SwitchWordsAndTableIndexes) {
  struct Row {
    bool linkTest;
    uint32_t option, coupling;
    uint64_t range;
    uint16_t word;
    size_t table;
  };
  // The first two rows differ only in coupling, which clears bit 0x20 of the word. With coupling 4
  // the table index no longer equals the range: range 0 of option 1 and range 4 of option 2 both
  // give table 1. A link test ignores the requested range, and with option 2 it gives the same
  // result as coupling 4 at range 7.
  for (const Row& row : {Row{false, 0, 0, 0, 0x8032, 0}, Row{false, 0, 1, 0, 0x8012, 0},
                         Row{false, 1, 1, 8, 0x2204, 8}, Row{false, 0, 0, 5, 0x2421, 5},
                         Row{false, 1, 4, 0, 0x8832, 1}, Row{false, 2, 4, 7, 0x4521, 4},
                         Row{false, 2, 4, 4, 0x4132, 1}, Row{false, 0, 4, 6, 0, 6},
                         Row{true, 1, 0, 3, 0x4C21, 4}, Row{true, 2, 1, 0, 0x4521, 4},
                         Row{true, 0, 0, 0, 0, 7}}) {
    const auto choice = chooseFrontEndKXA(row.linkTest, row.option, row.coupling, row.range);
    EXPECT_EQ(choice.switchWord, row.word) << row.coupling << " " << row.range;
    EXPECT_EQ(choice.tableIndex, row.table);
  }
  // The upper limit depends on the coupling: range 8 is accepted with coupling 1 in the rows above
  // but refused with coupling 4.
  EXPECT_THROW(chooseFrontEndKXA(false, 0, 0, 9), std::out_of_range);
  EXPECT_THROW(chooseFrontEndKXA(false, 1, 4, 8), std::out_of_range);
}

TEST(KxaFrontEnd, CommandBlocks) {
  EXPECT_EQ(switchCommandKXA(1, 0x8032), (std::array<uint8_t, 4>{0xF0, 1, 0x32, 0x80}));
  // The high byte is rounded, not cut off: 0x0180 gives 2. Rounding would take 0x3C80 to 0x3D, but
  // the result stays at 0x3C.
  EXPECT_EQ(formRHighKXA(0x0180), 2);
  EXPECT_EQ(formRHighKXA(0x3C80), 0x3C);
  EXPECT_EQ(formRCommandKXA(0, 0x3C, 0x80),
            (std::array<uint8_t, 8>{0xF1, 0, 0x00, 0x3C, 0x04, 0x3A, 0x02, 0x80}));
  EXPECT_EQ(formABCommandKXA(1, 0x0210, 0x0190),
            (std::array<uint8_t, 8>{0xF1, 1, 0x01, 0x11, 0x05, 0x0F, 0x03, 0x90}));
}

// A resistance's trigger level, sent back as a constant sample of the
// level's code, reads as that resistance within one code step.
TEST(KxaFrontEnd, ResistanceLevelsAndSamplesAreInverse) {
  struct Format {
    DataRawType type;
    uint32_t shift;
    uint64_t zero, max;
  };
  for (uint32_t option : {1u, 2u}) {
    const auto& c = option == 1 ? kOption1 : kOption2;
    for (const Format& format : {Format{DataRawType::UInt16, 0, 32768, 65535},
                                 Format{DataRawType::UInt16, 4, 2048, 4095}}) {
      for (uint64_t range = 0; range < kResistanceRangesKXA.size(); ++range) {
        for (double part : {0.1, 0.35, 0.6}) {
          SCOPED_TRACE(testing::Message() << "option " << option << " range " << range
                                          << " part " << part << " shift " << format.shift);
          const double ohms = part * kResistanceRangesKXA[range];
          const double level = resistanceTriggerLevelKXA(option, c, range, part);
          // The level is a fraction of the 16-bit scale, so it is rounded to a 16-bit code first
          // and then shifted down to the format's width: 0.5 gives 32768, or 2048 with a shift of
          // 4.
          const auto code = static_cast<uint16_t>(std::lround(level * 65536.0)) >> format.shift;
          std::vector<uint8_t> buffer(3 * 4);
          for (int k = 0; k < 3; ++k) {
            const auto neighbour = static_cast<uint16_t>(code + k - 1);
            std::memcpy(buffer.data() + 2 * k, &neighbour, 2);
          }
          ASSERT_TRUE(convertResistanceSamplesKXA(buffer.data(), format.type, 3, format.zero,
                                                  format.max, option, c, range));
          float read[3];
          std::memcpy(read, buffer.data(), sizeof read);
          // The code's neighbours bracket the resistance.
          EXPECT_LE(std::min(read[0], read[2]), ohms * (1 + 1e-6));
          // Minimum and maximum are used so that the check holds whether resistance rises or falls
          // with the code; the factor 1e-6 leaves room for float rounding.
          EXPECT_GE(std::max(read[0], read[2]), ohms * (1 - 1e-6));
          EXPECT_NEAR(read[1], ohms, std::fabs(read[2] - read[0]));
        }
      }
    }
  }
}

TEST(KxaFrontEnd, OpenCircuitReadsAsTheRangeValue) {
  std::vector<uint8_t> buffer(2 * 4);
  const uint16_t samples[2] = {65535, 0};
  std::memcpy(buffer.data(), samples, sizeof samples);
  ASSERT_TRUE(convertResistanceSamplesKXA(buffer.data(), DataRawType::UInt16, 2, 32768, 65535, 1,
                                          kOption1, 1));
  float read[2];
  std::memcpy(read, buffer.data(), sizeof read);
  EXPECT_EQ(read[0], 200.0f);
  EXPECT_EQ(read[1], 0.0f);
  EXPECT_FALSE(convertResistanceSamplesKXA(buffer.data(), DataRawType::Float32, 2, 0, 1, 1,
                                           kOption1, 1));
  // The first conversion left floats in the buffer, so the raw samples must be put back before
  // converting again.
  std::memcpy(buffer.data(), samples, sizeof samples);
  ASSERT_TRUE(convertResistanceSamplesKXA(buffer.data(), DataRawType::UInt16, 2, 32768, 65535, 2,
                                          kOption2, 7));
  std::memcpy(read, buffer.data(), sizeof read);
  EXPECT_EQ(read[0], 2e5f);
}

}  // namespace
