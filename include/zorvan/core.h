/* libzorvan-core: CPU features, SHA-256, UUIDs, physical memory size. */
#ifndef ZORVAN_CORE_H
#define ZORVAN_CORE_H

#include <zorvan/version.h>

/* A UUID in RFC 4122 byte order: data[0] is the first pair of hex digits. */
typedef struct _zorvan_core_uuid {
  uint8_t data[16];
} zorvan_core_uuid;

ZORVAN_BEGIN_DECLS

/* Reference-counted start and stop; the first init detects the CPU features. */
void zorvan_core_init(void);
void zorvan_core_fini(void);
const zorvan_version* zorvan_core_get_version(void);
/* Exists for platforms with an asset manager; does nothing here. */
void zorvan_core_set_asset_manager(void* asset_manager);

/* Number of online processors, never 0. */
uint32_t zorvan_core_cpu_get_count(void);

/* CPU features as detected by the first zorvan_core_init; false before it.
 * The AVX families are false where the operating system does not save the
 * wider register state. */
bool zorvan_core_cpu_has_sse(void);
bool zorvan_core_cpu_has_sse2(void);
bool zorvan_core_cpu_has_sse3(void);
bool zorvan_core_cpu_has_ssse3(void);
bool zorvan_core_cpu_has_sse41(void);
bool zorvan_core_cpu_has_sse42(void);
bool zorvan_core_cpu_has_avx(void);
bool zorvan_core_cpu_has_avx2(void);
bool zorvan_core_cpu_has_avx512f(void);
bool zorvan_core_cpu_has_avx512dq(void);
bool zorvan_core_cpu_has_avx512ifma(void);
bool zorvan_core_cpu_has_avx512pf(void);
bool zorvan_core_cpu_has_avx512er(void);
bool zorvan_core_cpu_has_avx512cd(void);
bool zorvan_core_cpu_has_avx512bw(void);
bool zorvan_core_cpu_has_avx512vl(void);
bool zorvan_core_cpu_has_avx5124nniw(void);
bool zorvan_core_cpu_has_avx5124fmaps(void);
bool zorvan_core_cpu_has_avx512fp16(void);
bool zorvan_core_cpu_has_avx512vbmi(void);
bool zorvan_core_cpu_has_avx512vbmi2(void);
bool zorvan_core_cpu_has_avx512vnni(void);
bool zorvan_core_cpu_has_avx512bitalg(void);
bool zorvan_core_cpu_has_avx512vpopcntdq(void);
bool zorvan_core_cpu_has_avx512bf16(void);
bool zorvan_core_cpu_has_fma3(void);
bool zorvan_core_cpu_has_neon(void);

/* Installed physical memory in bytes; 0 when the system cannot tell. */
uint64_t zorvan_core_memory_get_physical_size(void);

/* SHA-256 of length bytes at data, written to the 32 bytes at out. */
void zorvan_core_hash_sha256(const void* data, uint64_t length, uint8_t* out);

void zorvan_core_uuid_generate_random(zorvan_core_uuid* out);
void zorvan_core_uuid_clear(zorvan_core_uuid* out);
/* Accepts 32 hex digits, optionally in the 8-4-4-4-12 dashed form, optionally
 * in braces. On failure out is left untouched. */
bool zorvan_core_uuid_parse(const char* text, zorvan_core_uuid* out);
bool zorvan_core_uuid_parse2(const char* text, uint64_t length, zorvan_core_uuid* out);
/* Writes the 36-character lower-case dashed form and a NUL (37 bytes). */
void zorvan_core_uuid_unparse(const zorvan_core_uuid* uuid, char* out);
bool zorvan_core_uuid_is_null(const zorvan_core_uuid* uuid);
void zorvan_core_uuid_copy(zorvan_core_uuid* destination, const zorvan_core_uuid* source);
bool zorvan_core_uuid_compare_eq(const zorvan_core_uuid* a, const zorvan_core_uuid* b);
bool zorvan_core_uuid_compare_gt(const zorvan_core_uuid* a, const zorvan_core_uuid* b);
bool zorvan_core_uuid_compare_lt(const zorvan_core_uuid* a, const zorvan_core_uuid* b);

ZORVAN_END_DECLS

#endif
