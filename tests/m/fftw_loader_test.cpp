/*
 * Checks how an FFTW library is opened at run time, closed and opened again, using small fake
 * libraries. The typed tests run for double and float on a loader of their own: they choose a
 * file, load it, and look at the loaded flag, the entry points and the generation. One further
 * test goes through the public option calls, which act on the loaders returned by `library()`, and
 * so it has to put their file names back at the end.
 */
#include "spectral/fftw_library.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Zorvan::M::lib;

namespace {

template <class Real>
bool allEntryPointsSet(const FftwEntryPoints<Real>& e) {
  return e.alignment_of && e.plan_dft_r2c_1d && e.plan_dft_c2r_1d && e.execute &&
         e.execute_dft_r2c && e.execute_dft_c2r && e.destroy_plan;
}

// Not the opposite of the check above: a partly filled table fails both, so a failed load that
// left some pointers behind is noticed.
template <class Real>
bool noEntryPointSet(const FftwEntryPoints<Real>& e) {
  return !e.alignment_of && !e.plan_dft_r2c_1d && !e.plan_dft_c2r_1d && !e.execute &&
         !e.execute_dft_r2c && !e.execute_dft_c2r && !e.destroy_plan;
}

// Each test gets a fresh loader. The size of the type picks the symbol prefix, and the tests set
// their own file name before loading.
template <class Real>
class FftwLoader : public ::testing::Test {
protected:
  FftwLibrary<Real> library{"libfftw3.so.3", sizeof(Real) == 8 ? "fftw_" : "fftwf_"};
};

using DoubleThenFloat = ::testing::Types<double, float>;
TYPED_TEST_SUITE(FftwLoader, DoubleThenFloat);

}  // namespace

TYPED_TEST(FftwLoader, MissingLibraryStaysUnloaded) {
  this->library.setFileName("libzorvan-no-such-fftw.so.3");
  this->library.load();
  EXPECT_FALSE(this->library.isLoaded());
  EXPECT_TRUE(noEntryPointSet(this->library.entryPoints()));
}

// The fake lacks only the plan destructor, so the entry points that were found must be cleared
// too.
TYPED_TEST(FftwLoader, LibraryLackingOneEntryPointIsClosedAgain) {
  this->library.setFileName(FAKE_FFTW_INCOMPLETE);
  this->library.load();
  EXPECT_FALSE(this->library.isLoaded());
  EXPECT_TRUE(noEntryPointSet(this->library.entryPoints()));
}

TYPED_TEST(FftwLoader, CompleteLibraryGivesAllSevenEntryPoints) {
  this->library.setFileName(FAKE_FFTW_COMPLETE);
  this->library.load();
  ASSERT_TRUE(this->library.isLoaded());
  const auto& entry = this->library.entryPoints();
  EXPECT_TRUE(allEntryPointsSet(entry));
  // Calling through the pointer shows that it leads into the fake, which returns the low four
  // bits: 0x1003 & 15 is 3. The address is never read from.
  EXPECT_EQ(entry.alignment_of(reinterpret_cast<TypeParam*>(0x1003)), 3);
  this->library.unload();
  EXPECT_FALSE(this->library.isLoaded());
  EXPECT_TRUE(noEntryPointSet(this->library.entryPoints()));
  this->library.load();  // a later load opens it again
  EXPECT_TRUE(this->library.isLoaded());
  this->library.unload();
}

// Four threads mix loads and unloads, each shifted by its number. The order is unpredictable, so
// only the state after the final unload is checked.
TYPED_TEST(FftwLoader, ConcurrentLoadAndUnloadAreSerialised) {
  this->library.setFileName(FAKE_FFTW_COMPLETE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        if ((i + t) % 3 == 0)
          this->library.unload();
        else
          this->library.load();
        (void)this->library.isLoaded();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  this->library.unload();
  EXPECT_FALSE(this->library.isLoaded());
}

TEST(FftwOptionFailure, MissingOrIncompleteLibraryLeavesTheFlagAtZero) {
  zorvan_m_init();
  struct Case {
    int id;
    FftwLibrary<double>* dbl;
    FftwLibrary<float>* sgl;
    const char* file;
  };
  const Case cases[] = {
      {ZORVAN_M_OPTION_FFTW3, &fftw3::library(), nullptr, "libzorvan-no-such-fftw.so.3"},
      {ZORVAN_M_OPTION_FFTW3, &fftw3::library(), nullptr, FAKE_FFTW_INCOMPLETE},
      {ZORVAN_M_OPTION_FFTW3F, nullptr, &fftw3f::library(), "libzorvan-no-such-fftw.so.3"},
      {ZORVAN_M_OPTION_FFTW3F, nullptr, &fftw3f::library(), FAKE_FFTW_INCOMPLETE},
  };
  for (const Case& c : cases) {
    if (c.dbl)
      c.dbl->setFileName(c.file);
    else
      c.sgl->setFileName(c.file);
    EXPECT_EQ(zorvan_m_setopt(c.id, 1), -1) << c.file;
    // Starts at -1 so that the 0 expected below must have been written by getopt.
    int value = -1;
    EXPECT_EQ(zorvan_m_getopt(c.id, &value), 0);
    EXPECT_EQ(value, 0) << c.file;
  }
  fftw3::library().setFileName("libfftw3.so.3");
  fftw3f::library().setFileName("libfftw3f.so.3");
  zorvan_m_fini();
}

// Each load is told apart from every other, so that a plan made from one
// load can tell that its library has been closed, even after a new load.
TYPED_TEST(FftwLoader, EveryLoadHasItsOwnGeneration) {
  this->library.setFileName(FAKE_FFTW_COMPLETE);
  EXPECT_FALSE(this->library.loaded().has_value());
  this->library.load();
  const auto first = this->library.loaded();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(this->library.isCurrent(first->generation));
  EXPECT_TRUE(allEntryPointsSet(first->entryPoints));
  this->library.unload();
  EXPECT_FALSE(this->library.isCurrent(first->generation));
  this->library.load();
  const auto second = this->library.loaded();
  ASSERT_TRUE(second.has_value());
  // The same file is opened twice and may land at the same addresses, so pointers could not tell
  // the loads apart; the generation must.
  EXPECT_NE(second->generation, first->generation);
  EXPECT_FALSE(this->library.isCurrent(first->generation));
  this->library.unload();
}
