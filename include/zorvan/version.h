/* Declarations shared by the public headers of all zorvan libraries. */
#ifndef ZORVAN_VERSION_H
#define ZORVAN_VERSION_H

#include <stdbool.h>
#include <stdint.h>

/* Exported functions get default visibility; everything else in the
 * libraries is hidden. */
#ifdef __cplusplus
#define ZORVAN_BEGIN_DECLS extern "C" { _Pragma("GCC visibility push(default)")
#define ZORVAN_END_DECLS _Pragma("GCC visibility pop") }
#else
#define ZORVAN_BEGIN_DECLS _Pragma("GCC visibility push(default)")
#define ZORVAN_END_DECLS _Pragma("GCC visibility pop")
#endif

/* The record that every library's get_version function points to.
 * version packs major (bits 63..48), minor (47..32), release (31..16) and
 * build (15..0); extra is a NUL-terminated suffix, usually empty. */
typedef struct _zorvan_version {
  uint64_t version;
  const char* extra;
} zorvan_version;

#define ZORVAN_VERSION_PACK(major, minor, release, build)                    \
  (((uint64_t)(major) << 48) | ((uint64_t)(minor) << 32) |                   \
   ((uint64_t)(release) << 16) | (uint64_t)(build))
#define ZORVAN_VERSION_MAJOR(v) ((uint16_t)((v) >> 48))
#define ZORVAN_VERSION_MINOR(v) ((uint16_t)((v) >> 32))
#define ZORVAN_VERSION_RELEASE(v) ((uint16_t)((v) >> 16))
#define ZORVAN_VERSION_BUILD(v) ((uint16_t)(v))

#endif
