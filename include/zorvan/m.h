/* libzorvan-m: vector kernels, conversions, trigger search, waveform and
 * noise synthesis, DFTs, windows and IIR filters.
 *
 * Kernels take sources, destinations, the element count, then constants;
 * they check no argument and allocate nothing unless stated. A destination
 * may be the same array as the source. */
#ifndef ZORVAN_M_H
#define ZORVAN_M_H

#include <zorvan/version.h>

/* Status of every libzorvan-m function that reports one. */
typedef enum _zorvan_m_status {
  ZORVAN_M_STATUS_SUCCESS = 0,
  ZORVAN_M_STATUS_FAILED = -1,
  ZORVAN_M_STATUS_ERROR_DATA_LENGTH = -2,
  ZORVAN_M_STATUS_OUT_OF_MEMORY = -3,
  ZORVAN_M_STATUS_INVALID_PLAN = -4,
  ZORVAN_M_STATUS_NULLPTR = -5
} zorvan_m_status;

/* Option ids of zorvan_m_getopt and zorvan_m_setopt (13 does not exist). */
enum _zorvan_m_option_id {
  ZORVAN_M_OPTION_SSE = 1,
  ZORVAN_M_OPTION_SSE2 = 2,
  ZORVAN_M_OPTION_SSE3 = 3,
  ZORVAN_M_OPTION_SSSE3 = 4,
  ZORVAN_M_OPTION_SSE41 = 5,
  ZORVAN_M_OPTION_SSE42 = 6,
  ZORVAN_M_OPTION_AVX = 7,
  ZORVAN_M_OPTION_AVX2 = 8,
  ZORVAN_M_OPTION_NEON = 9,
  ZORVAN_M_OPTION_IPP = 10,
  ZORVAN_M_OPTION_FFTW3 = 11,
  ZORVAN_M_OPTION_FFTW3F = 12,
  ZORVAN_M_OPTION_FMA3 = 14,
  ZORVAN_M_OPTION_AVX512F = 15,
  ZORVAN_M_OPTION_AVX512BW = 16,
  ZORVAN_M_OPTION_AVX512DQ = 17,
  ZORVAN_M_OPTION_AVX512CD = 18
};

/* One entry of the option table; the table ends with {0, NULL}. */
typedef struct _zorvan_m_option {
  int id;
  const char* name;
} zorvan_m_option;

ZORVAN_BEGIN_DECLS

/* ---- Frame ---------------------------------------------------------------
 * Reference-counted start and stop. The first init starts libzorvan-core and
 * libzorvan-tp, sets the options from the processor's features and picks the
 * kernel bodies; the last fini unloads FFTW and stops both. */
void zorvan_m_init(void);
void zorvan_m_fini(void);
const zorvan_version* zorvan_m_get_version(void);

/* The option table, the same pointer on every call. */
const zorvan_m_option* zorvan_m_getopt_list(void);
/* 0 and the option's flag (0 or 1) in *value; -1 for an unknown id, *value
 * unchanged. */
int zorvan_m_getopt(int id, int* value);
/* 0, or -1 for an unknown id, "Use IPP" switched on, a CPU option the
 * processor lacks, or an FFTW option whose library cannot be loaded. */
int zorvan_m_setopt(int id, int value);

/* The text of a status code from -5 to 0, else NULL. */
const char* zorvan_m_status_str(int status);
/* Frees a streaming-kernel state block (NULL frees nothing) and sets *state
 * to NULL. */
void zorvan_m_state_free(void** state);

/* ---- Absolute value ------------------------------------------------------ */
/* Clears the sign bit: -0.0 gives +0.0, a NaN keeps its payload. */
int zorvan_m_abs_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_abs_f64(const double* src, double* dst, uint64_t count);

/* ---- Conversions ---------------------------------------------------------
 * dst[i] = src[i] * scale + offset. To float: the product and the sum are
 * float operations, except from double, which computes in double and rounds
 * once. To double: in double. The unsigned 8- and 16-bit conversions may run
 * a fused multiply-add body (one rounding) on processors with FMA3. */
int zorvan_m_convert_i8f32(const int8_t* src, float* dst, uint64_t count, float scale, float offset);
int zorvan_m_convert_i16f32(const int16_t* src, float* dst, uint64_t count, float scale, float offset);
int zorvan_m_convert_i32f32(const int32_t* src, float* dst, uint64_t count, float scale, float offset);
int zorvan_m_convert_i64f32(const int64_t* src, float* dst, uint64_t count, float scale, float offset);
int zorvan_m_convert_u8f32(const uint8_t* src, float* dst, uint64_t count, float scale, float offset);
int zorvan_m_convert_u16f32(const uint16_t* src, float* dst, uint64_t count, float scale, float offset);
int zorvan_m_convert_u32f32(const uint32_t* src, float* dst, uint64_t count, float scale, float offset);
int zorvan_m_convert_u64f32(const uint64_t* src, float* dst, uint64_t count, float scale, float offset);
int zorvan_m_convert_i8f64(const int8_t* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_i16f64(const int16_t* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_i32f64(const int32_t* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_i64f64(const int64_t* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_u8f64(const uint8_t* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_u16f64(const uint16_t* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_u32f64(const uint32_t* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_u64f64(const uint64_t* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_f32f64(const float* src, double* dst, uint64_t count, double scale, double offset);
int zorvan_m_convert_f64f32(const double* src, float* dst, uint64_t count, float scale, float offset);

/* ---- Shift and clamp -----------------------------------------------------
 * v = src[i] >> shift (logical, shift 0 to 31); max when v > max, else min
 * when v < min, else v. */
int zorvan_m_shr_clip_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift,
                         uint8_t min, uint8_t max);
int zorvan_m_shr_clip_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift,
                          uint16_t min, uint16_t max);

ZORVAN_END_DECLS

#endif
