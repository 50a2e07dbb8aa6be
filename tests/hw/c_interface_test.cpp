/*
 * Runs the C checks as GoogleTest cases. Each test calls one check through its C linkage and hands
 * the result to expectPasses, where null means success.
 */
#include <gtest/gtest.h>

extern "C" {
const char* c_check_version_and_config(void);
const char* c_check_lifecycle(void);
const char* c_check_empty_device_list(void);
const char* c_check_generator_without_generator(void);
const char* c_check_server_list(void);
}

namespace {

// The text is streamed only when the comparison fails, so a null is never printed.
void expectPasses(const char* failure) { EXPECT_EQ(failure, nullptr) << failure; }

TEST(CInterface, VersionAndConfiguration) { expectPasses(c_check_version_and_config()); }

TEST(CInterface, Lifecycle) { expectPasses(c_check_lifecycle()); }

TEST(CInterface, EmptyDeviceList) { expectPasses(c_check_empty_device_list()); }

TEST(CInterface, GeneratorWithoutGenerator) {
  expectPasses(c_check_generator_without_generator());
}

}  // namespace

TEST(CInterface, ServerList) { expectPasses(c_check_server_list()); }
