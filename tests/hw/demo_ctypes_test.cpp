// A program that has only Python and ctypes measures with demo instruments
// through the built library: creation, lookup, opening, the settings of a
// triggered block record and each channel's signal, the event callback and
// the data, judged by numpy.

#include "hw/built_library_python.h"

#include <gtest/gtest.h>

namespace {

TEST(DemoThroughCtypes, KxfAndKxaRecordTheSignalsTheyWereGiven) {
  // The check prints one line per fault before its last line.
  EXPECT_EQ(Zorvan::Test::runPythonOnBuiltLibrary(ZORVAN_DEMO_CHECK), "measured 24 13\n");
}

}  // namespace
