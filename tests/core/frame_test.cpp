/*
 * Checks the library's basic services: version record, init and fini counting, processor count and
 * memory size. The last two are tested twice, through conversion helpers with chosen inputs and
 * through the exported calls against the running system. Counting tests need a balanced count on
 * entry and leave it balanced.
 */
#include "frame.h"

#include <zorvan/core.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/sysinfo.h>
#include <thread>

using namespace Zorvan::Core;

TEST(CoreFrame, VersionRecordIsStaticAndDecodes) {
  const zorvan_version* version = zorvan_core_get_version();
  ASSERT_EQ(version, zorvan_core_get_version());
  // Four 16-bit fields, highest first: 0x0001, 0x0000, 0x0011 and 0x0000 give 1, 0, 17 and 0.
  EXPECT_EQ(version->version, 0x0001000000110000u);
  EXPECT_EQ(ZORVAN_VERSION_MAJOR(version->version), 1);
  EXPECT_EQ(ZORVAN_VERSION_MINOR(version->version), 0);
  EXPECT_EQ(ZORVAN_VERSION_RELEASE(version->version), 17);
  EXPECT_EQ(ZORVAN_VERSION_BUILD(version->version), 0);
  EXPECT_STREQ(version->extra, "");
}

TEST(CoreFrame, ReferenceCountNestsAndNeverGoesBelowZero) {
  ASSERT_EQ(referenceCount(), 0);
  // Must be ignored; a count of -1 would make the next init reach only 0.
  zorvan_core_fini();  // unmatched
  EXPECT_EQ(referenceCount(), 0);
  zorvan_core_init();
  zorvan_core_init();
  zorvan_core_fini();
  EXPECT_EQ(referenceCount(), 1);
  EXPECT_TRUE(zorvan_core_cpu_has_sse2());
  zorvan_core_fini();
  zorvan_core_fini();
  EXPECT_EQ(referenceCount(), 0);
  zorvan_core_init();
  EXPECT_EQ(referenceCount(), 1);
  zorvan_core_fini();
}

TEST(CoreFrame, ProcessorCountFollowsSysconfAndIsNeverZero) {
  EXPECT_EQ(processorCountFrom(-1), 1u);
  EXPECT_EQ(processorCountFrom(0), 1u);
  EXPECT_EQ(processorCountFrom(1), 1u);
  EXPECT_EQ(processorCountFrom(12), 12u);
  // hardware_concurrency may return 0 when the count is unknown, hence the lower limit of 1.
  EXPECT_EQ(zorvan_core_cpu_get_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(CoreFrame, PhysicalMemoryMatchesProcMeminfo) {
  EXPECT_EQ(physicalSizeFrom(nullptr), 0u);
  struct sysinfo units {};
  units.totalram = 3;
  // totalram counts units of mem_unit bytes, so 3 units of 4096 make 12288 bytes.
  units.mem_unit = 4096;
  EXPECT_EQ(physicalSizeFrom(&units), 3u * 4096u);

  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (meminfo >> key && key != "MemTotal:")
    meminfo.ignore(1 << 10, '\n');
  meminfo >> kib;
  ASSERT_GT(kib, 0u);
  EXPECT_EQ(zorvan_core_memory_get_physical_size() / 1024, kib);
}

TEST(CoreFrame, AssetManagerIsAcceptedAndIgnored) {
  int dummy = 0;
  zorvan_core_set_asset_manager(&dummy);
  zorvan_core_set_asset_manager(nullptr);
}
