#pragma once

// ZORVAN_TEST_ADDRESS_SANITIZER is 1 in a program built with AddressSanitizer.
// GCC says so through __SANITIZE_ADDRESS__, clang through __has_feature. The
// compilers' own macro is never defined by hand: headers read it (Eigen
// chooses its allocator by it), and files after this one in a unity batch
// would disagree with the libraries about how memory is freed.
#if defined(__SANITIZE_ADDRESS__)
#define ZORVAN_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVAN_TEST_ADDRESS_SANITIZER 1
#endif
#endif
