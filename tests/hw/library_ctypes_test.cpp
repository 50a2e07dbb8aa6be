// Library contexts as a program sees them that loads the built library
// afresh with ctypes.

#include "hw/built_library_python.h"

#include <gtest/gtest.h>

namespace {

// A program that loads the library afresh: its first context numbers its
// handles from 1, and the next context after the last fini gives out none
// of those numbers again, so the earlier handles name nothing, however many
// objects the new context has.
constexpr const char* kHandlesOfTwoContexts = R"(
import ctypes, sys
hw = ctypes.CDLL(sys.argv[1])
hw.zorvan_hw_get_last_status.restype = ctypes.c_int32

def add(url):
    handle = ctypes.c_uint32(0)
    hw.zorvan_hw_network_servers_add(url, len(url), ctypes.byref(handle))
    return handle.value

def url_length(handle):
    return hw.zorvan_hw_server_get_url(handle, None, 0), hw.zorvan_hw_get_last_status()

# Documentation addresses: adding a server sends nothing.
hw.zorvan_hw_init()
first = [add(b'192.0.2.1:5450'), add(b'192.0.2.2:5450')]
hw.zorvan_hw_fini()
hw.zorvan_hw_init()
second = [add(b'192.0.2.3:5450'), add(b'192.0.2.4:5450')]
old = [url_length(handle) for handle in first]
closes = []
for handle in first:
    hw.zorvan_hw_object_close(handle)
    closes.append(hw.zorvan_hw_get_last_status())
new = [url_length(handle) for handle in second]
hw.zorvan_hw_fini()
print('first', *first)
print('old', *old, 'closes', *closes)
print('new', *new)
print('fresh', not set(first) & set(second))
)";

TEST(LibraryThroughCtypes, HandlesOfAnEarlierContextNameNothingInTheNext) {
  EXPECT_EQ(Zorvan::Test::runPythonOnBuiltLibrary("-", kHandlesOfTwoContexts),
            "first 1 2\n"
            "old (0, -3) (0, -3) closes -3 -3\n"
            "new (14, 0) (14, 0)\n"
            "fresh True\n");
}

}  // namespace
