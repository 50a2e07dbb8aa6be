/* libzorvan-core: CPU features, SHA-256, UUIDs, physical memory size, RIFF
 * chunk files and string-to-number expressions. */
#ifndef ZORVAN_CORE_H
#define ZORVAN_CORE_H

#include <zorvan/version.h>

/* A UUID in RFC 4122 byte order: data[0] is the first pair of hex digits. */
typedef struct _zorvan_core_uuid {
  uint8_t data[16];
} zorvan_core_uuid;

/* Result of the RIFF functions that report a status. */
typedef int32_t zorvan_core_status;
enum _zorvan_core_status {
  ZORVAN_CORE_SUCCESS = 0,
  /* an error inside, or a chunk without parent where one is needed */
  ZORVAN_CORE_FAILED = -1,
  /* a null chunk, or a chunk of the wrong kind */
  ZORVAN_CORE_INVALID_CHUNK = -200
};

/* A RIFF file kept in a file, in a caller's buffer or in a growable cache
 * that the library owns; created by an open function, destroyed by
 * zorvan_core_riff_close. */
typedef struct _zorvan_core_riff_object zorvan_core_riff_object;
/* A chunk of an object's tree. It stays valid until it is removed, merged
 * away or replaced by recycling (its own or an ancestor's), until its cache
 * is cleared, or until its object is closed. Identifiers and group types are
 * the four stored characters read little-endian ("RIFF" is 0x46464952). */
typedef struct _zorvan_core_riff_chunk zorvan_core_riff_chunk;

/* Modes of zorvan_core_riff_open_file. */
enum _zorvan_core_riff_mode {
  ZORVAN_CORE_RIFF_READ = 0,
  ZORVAN_CORE_RIFF_READ_WRITE = 1,
  ZORVAN_CORE_RIFF_CREATE = 2 /* create, or truncate an existing file */
};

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

/* Opening parses the content; malformed content fails the open. On failure
 * the result is ZORVAN_CORE_FAILED and out is not written. */
zorvan_core_status zorvan_core_riff_open_file(const char* path, int32_t mode,
                                              zorvan_core_riff_object** out);
/* Read-only over the caller's bytes, which are never written. */
zorvan_core_status zorvan_core_riff_open_buffer_ro(const void* data, uint64_t size,
                                                   zorvan_core_riff_object** out);
/* size bytes of content in a buffer of capacity bytes that edits may use. */
zorvan_core_status zorvan_core_riff_open_buffer_rw(void* data, uint64_t size, uint64_t capacity,
                                                   zorvan_core_riff_object** out);
/* Assets exist only on platforms with an asset manager: always fails here. */
zorvan_core_status zorvan_core_riff_open_asset(const char* name, int32_t mode,
                                               zorvan_core_riff_object** out);
/* An empty growable cache. */
zorvan_core_status zorvan_core_riff_open_cache(uint64_t capacity, zorvan_core_riff_object** out);
void zorvan_core_riff_close(zorvan_core_riff_object* object);
void zorvan_core_riff_flush(zorvan_core_riff_object* object);
/* The first top-level chunk, or NULL. */
zorvan_core_riff_chunk* zorvan_core_riff_object_get_root_chunk(zorvan_core_riff_object* object);
/* The header-less group whose children are the top-level chunks. */
zorvan_core_riff_chunk* zorvan_core_riff_object_get_virtual_root_chunk(zorvan_core_riff_object* object);
/* Buffer bytes a cache or buffer object may use; 0 for a file. */
uint64_t zorvan_core_riff_cache_get_capacity(zorvan_core_riff_object* object);
/* Content size of any object. */
uint64_t zorvan_core_riff_cache_get_size(zorvan_core_riff_object* object);
/* Deletes every chunk of a cache; does nothing for other objects. */
void zorvan_core_riff_cache_clear(zorvan_core_riff_object* object);

uint32_t zorvan_core_riff_chunk_get_id(const zorvan_core_riff_chunk* chunk);
/* The group type of a group; 0 for a data chunk. */
uint32_t zorvan_core_riff_chunk_get_group_id(const zorvan_core_riff_chunk* chunk);
zorvan_core_riff_chunk* zorvan_core_riff_chunk_get_parent(const zorvan_core_riff_chunk* chunk);
zorvan_core_riff_chunk* zorvan_core_riff_chunk_get_next(const zorvan_core_riff_chunk* chunk);
uint32_t zorvan_core_riff_chunk_get_child_count(const zorvan_core_riff_chunk* chunk);
zorvan_core_riff_chunk* zorvan_core_riff_chunk_get_child(const zorvan_core_riff_chunk* chunk,
                                                         uint32_t index);
uint32_t zorvan_core_riff_chunk_get_data_size(const zorvan_core_riff_chunk* chunk);
/* Resizes a data chunk, moving the bytes behind it; added bytes keep what
 * the storage held. */
zorvan_core_status zorvan_core_riff_chunk_set_data_size(zorvan_core_riff_chunk* chunk, uint32_t size);
/* Read or write length bytes at offset inside a data chunk's data. */
zorvan_core_status zorvan_core_riff_chunk_get_data(const zorvan_core_riff_chunk* chunk, void* buffer,
                                                   uint32_t length, uint32_t offset);
zorvan_core_status zorvan_core_riff_chunk_set_data(zorvan_core_riff_chunk* chunk, const void* buffer,
                                                   uint32_t length, uint32_t offset);
/* The add functions answer the new chunk, or NULL on failure. Free space in
 * the group is reused where it fits. */
/* Copies chunk (of any object) with its descendants to the end of group. */
zorvan_core_riff_chunk* zorvan_core_riff_chunk_add_chunk(zorvan_core_riff_chunk* group,
                                                         const zorvan_core_riff_chunk* chunk);
/* Copies the chunks of a cache into group; answers the first copy. */
zorvan_core_riff_chunk* zorvan_core_riff_chunk_add_cache(zorvan_core_riff_chunk* group,
                                                         zorvan_core_riff_object* cache);
/* data may be NULL: the new chunk then keeps what the storage held. */
zorvan_core_riff_chunk* zorvan_core_riff_chunk_add_data_chunk(zorvan_core_riff_chunk* group,
                                                              uint32_t id, const void* data,
                                                              uint32_t size);
zorvan_core_riff_chunk* zorvan_core_riff_chunk_add_group_chunk(zorvan_core_riff_chunk* group,
                                                               uint32_t id, uint32_t group_id);
/* Turns *chunk into free space ("JUNK"), merged with free neighbours; on
 * success *chunk is the free chunk now covering the bytes (the old handle may
 * be gone). */
zorvan_core_status zorvan_core_riff_chunk_recycle(zorvan_core_riff_chunk** chunk);
/* Removes the chunk and its bytes; the bytes behind it move down. */
zorvan_core_status zorvan_core_riff_chunk_remove(zorvan_core_riff_chunk* chunk);

/* Evaluates an expression such as 4k7, 16Mi or (1+2)*3^2. True when the whole
 * text parses and holds an expression; out is then written. Values outside
 * the result type, and NaN, give 0x8000000000000000. */
bool zorvan_core_str_to_i64(const char* text, int64_t* out);
bool zorvan_core_str_to_u64(const char* text, uint64_t* out);
bool zorvan_core_str_to_f64(const char* text, double* out);

ZORVAN_END_DECLS

#endif
