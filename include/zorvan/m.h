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

/* ---- Element-wise kernels ------------------------------------------------
 * One pass over caller arrays on the calling thread. count is a number of
 * elements; a destination may be its source. The _f32 forms compute in
 * float and take float constants, the _f64 forms double. They return 0. */

/* dst[i] = a[i] op b[i]; atan2 takes y then x. */
int zorvan_m_add_f32(const float* a, const float* b, float* dst, uint64_t count);
int zorvan_m_add_f64(const double* a, const double* b, double* dst, uint64_t count);
int zorvan_m_sub_f32(const float* a, const float* b, float* dst, uint64_t count);
int zorvan_m_sub_f64(const double* a, const double* b, double* dst, uint64_t count);
int zorvan_m_mul_f32(const float* a, const float* b, float* dst, uint64_t count);
int zorvan_m_mul_f64(const double* a, const double* b, double* dst, uint64_t count);
int zorvan_m_div_f32(const float* a, const float* b, float* dst, uint64_t count);
int zorvan_m_div_f64(const double* a, const double* b, double* dst, uint64_t count);
int zorvan_m_atan2_f32(const float* y, const float* x, float* dst, uint64_t count);
int zorvan_m_atan2_f64(const double* y, const double* x, double* dst, uint64_t count);
int zorvan_m_hypot_f32(const float* a, const float* b, float* dst, uint64_t count);
int zorvan_m_hypot_f64(const double* a, const double* b, double* dst, uint64_t count);

/* dst[i] = src[i] op c; csub and cdiv put the constant first (c - src[i],
 * c / src[i]); modc is fmod(src[i], c), with the sign of src[i]. */
int zorvan_m_addc_f32(const float* src, float* dst, uint64_t count, float c);
int zorvan_m_addc_f64(const double* src, double* dst, uint64_t count, double c);
int zorvan_m_subc_f32(const float* src, float* dst, uint64_t count, float c);
int zorvan_m_subc_f64(const double* src, double* dst, uint64_t count, double c);
int zorvan_m_mulc_f32(const float* src, float* dst, uint64_t count, float c);
int zorvan_m_mulc_f64(const double* src, double* dst, uint64_t count, double c);
int zorvan_m_divc_f32(const float* src, float* dst, uint64_t count, float c);
int zorvan_m_divc_f64(const double* src, double* dst, uint64_t count, double c);
int zorvan_m_csub_f32(const float* src, float* dst, uint64_t count, float c);
int zorvan_m_csub_f64(const double* src, double* dst, uint64_t count, double c);
int zorvan_m_cdiv_f32(const float* src, float* dst, uint64_t count, float c);
int zorvan_m_cdiv_f64(const double* src, double* dst, uint64_t count, double c);
int zorvan_m_modc_f32(const float* src, float* dst, uint64_t count, float c);
int zorvan_m_modc_f64(const double* src, double* dst, uint64_t count, double c);

/* dst[i] = src[i] & mask. */
void zorvan_m_andc_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint8_t mask);
void zorvan_m_andc_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t mask);
void zorvan_m_andc_u32(const uint32_t* src, uint32_t* dst, uint64_t count, uint32_t mask);
void zorvan_m_andc_u64(const uint64_t* src, uint64_t* dst, uint64_t count, uint64_t mask);
/* dst[i] = (src[i] & ~mask) | value; bits of value outside mask are set too. */
int zorvan_m_bit_mask_set_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t mask,
                              uint16_t value);

/* dst[i] = f(src[i]) with the C library function of the element's
 * precision (sqrt of a negative element is NaN). */
int zorvan_m_acos_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_acos_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_asin_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_asin_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_atan_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_atan_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_acosh_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_acosh_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_asinh_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_asinh_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_atanh_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_atanh_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_cos_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_cos_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_sin_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_sin_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_tan_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_tan_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_cosh_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_cosh_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_sinh_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_sinh_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_tanh_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_tanh_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_exp_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_exp_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_exp2_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_exp2_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_cbrt_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_cbrt_f64(const double* src, double* dst, uint64_t count);
int zorvan_m_sqrt_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_sqrt_f64(const double* src, double* dst, uint64_t count);
/* dst[i] = src[i] * src[i]. */
int zorvan_m_pow2_f32(const float* src, float* dst, uint64_t count);
int zorvan_m_pow2_f64(const double* src, double* dst, uint64_t count);

/* dst[i] = pow(src[i], exponent) computed in double; the f32 form rounds
 * the result to float. */
int zorvan_m_pow_f32(const float* src, float* dst, uint64_t count, double exponent);
int zorvan_m_pow_f64(const double* src, double* dst, uint64_t count, double exponent);
int zorvan_m_sincos_f32(const float* src, float* sin_dst, float* cos_dst, uint64_t count);
int zorvan_m_sincos_f64(const double* src, double* sin_dst, double* cos_dst, uint64_t count);

/* dst[i] = log(src[i]) * factor with the natural, decimal or binary
 * logarithm; logn multiplies the natural logarithm by factor / log(base). */
int zorvan_m_log_f32(const float* src, float* dst, uint64_t count, float factor);
int zorvan_m_log_f64(const double* src, double* dst, uint64_t count, double factor);
int zorvan_m_log10_f32(const float* src, float* dst, uint64_t count, float factor);
int zorvan_m_log10_f64(const double* src, double* dst, uint64_t count, double factor);
int zorvan_m_log2_f32(const float* src, float* dst, uint64_t count, float factor);
int zorvan_m_log2_f64(const double* src, double* dst, uint64_t count, double factor);
int zorvan_m_logn_f32(const float* src, float* dst, uint64_t count, float base, float factor);
int zorvan_m_logn_f64(const double* src, double* dst, uint64_t count, double base, double factor);

/* Argument atan2(imaginary, real) and magnitude hypot(real, imaginary) of
 * count complex numbers stored as pairs, real part first. */
int zorvan_m_atan2_c32f32(const float* src, float* dst, uint64_t count);
int zorvan_m_atan2_c64f64(const double* src, double* dst, uint64_t count);
int zorvan_m_magnitude_c32f32(const float* src, float* dst, uint64_t count);
int zorvan_m_magnitude_c64f64(const double* src, double* dst, uint64_t count);

/* Phase unwrap of a stream in blocks. *state holds the last output of the
 * previous block; set it to NaN before the first block. Each output differs
 * from its input by a whole multiple of 2 pi and from the output before it
 * by at most pi. */
int zorvan_m_unwrap_f32(const float* src, float* dst, uint64_t count, float* state);
int zorvan_m_unwrap_f64(const double* src, double* dst, uint64_t count, double* state);

/* The error function of x. */
float zorvan_m_erf_f32(float x);
double zorvan_m_erf_f64(double x);

/* ---- Waveform synthesis --------------------------------------------------
 * Fill out[0 .. count-1] with a periodic wave that continues from *phase
 * (in cycles: 1.0 is one period) and leave in *phase the phase of the
 * sample that would follow. Calls of two or more samples are shared out
 * over the thread pool (zorvan_m_init must have started it); the samples
 * never depend on how many threads take part.
 * Cosine and triangle: symmetry is the rising share of a cycle (0.5 gives
 * the plain wave); samples are clamped to [min, max] (max wins when
 * min > max) and rounded half away from zero for the integer types, where a
 * value that is not a number (samples_per_cycle 0) is stored as min.
 * Square: high while the position within the cycle is below duty, else low.
 * They return 0. */
int zorvan_m_waveform_cosine_i16(int16_t* out, uint64_t count, double* phase,
                                 double samples_per_cycle, double amplitude, double offset,
                                 double symmetry, int16_t min, int16_t max);
int zorvan_m_waveform_cosine_u8(uint8_t* out, uint64_t count, double* phase,
                                double samples_per_cycle, double amplitude, double offset,
                                double symmetry, uint8_t min, uint8_t max);
int zorvan_m_waveform_cosine_u16(uint16_t* out, uint64_t count, double* phase,
                                 double samples_per_cycle, double amplitude, double offset,
                                 double symmetry, uint16_t min, uint16_t max);
int zorvan_m_waveform_cosine_f32(float* out, uint64_t count, double* phase,
                                 double samples_per_cycle, double amplitude, double offset,
                                 double symmetry, float min, float max);
int zorvan_m_waveform_cosine_f64(double* out, uint64_t count, double* phase,
                                 double samples_per_cycle, double amplitude, double offset,
                                 double symmetry, double min, double max);
int zorvan_m_waveform_triangle_i16(int16_t* out, uint64_t count, double* phase,
                                   double samples_per_cycle, double amplitude, double offset,
                                   double symmetry, int16_t min, int16_t max);
int zorvan_m_waveform_triangle_u8(uint8_t* out, uint64_t count, double* phase,
                                  double samples_per_cycle, double amplitude, double offset,
                                  double symmetry, uint8_t min, uint8_t max);
int zorvan_m_waveform_triangle_u16(uint16_t* out, uint64_t count, double* phase,
                                   double samples_per_cycle, double amplitude, double offset,
                                   double symmetry, uint16_t min, uint16_t max);
int zorvan_m_waveform_triangle_f32(float* out, uint64_t count, double* phase,
                                   double samples_per_cycle, double amplitude, double offset,
                                   double symmetry, float min, float max);
int zorvan_m_waveform_triangle_f64(double* out, uint64_t count, double* phase,
                                   double samples_per_cycle, double amplitude, double offset,
                                   double symmetry, double min, double max);
int zorvan_m_waveform_square_i16(int16_t* out, uint64_t count, double samples_per_cycle,
                                 int16_t low, int16_t high, double* phase, double duty);
int zorvan_m_waveform_square_u8(uint8_t* out, uint64_t count, double samples_per_cycle, uint8_t low,
                                uint8_t high, double* phase, double duty);
int zorvan_m_waveform_square_u16(uint16_t* out, uint64_t count, double samples_per_cycle,
                                 uint16_t low, uint16_t high, double* phase, double duty);
int zorvan_m_waveform_square_f32(float* out, uint64_t count, double samples_per_cycle, float low,
                                 float high, double* phase, double duty);
int zorvan_m_waveform_square_f64(double* out, uint64_t count, double samples_per_cycle, double low,
                                 double high, double* phase, double duty);

/* ---- Noise synthesis -----------------------------------------------------
 * Uniform noise from an MT19937 engine seeded per call with *seed, or from
 * the clock when seed is NULL: the same seed repeats the same samples.
 * waveform_noise fills out with noise between min and max (integer bounds
 * are inclusive and are swapped when min > max; floating noise lies in
 * [min, max)). add_noise adds noise uniform in [-amplitude, +amplitude) to
 * data and clamps the sums to [min, max] (max wins when min > max), rounding
 * half away from zero for the integer types. Run on the calling thread;
 * return 0. */
int zorvan_m_waveform_noise_i16(int16_t* out, uint64_t count, int16_t min, int16_t max,
                                const uint32_t* seed);
int zorvan_m_waveform_noise_u8(uint8_t* out, uint64_t count, uint8_t min, uint8_t max,
                               const uint32_t* seed);
int zorvan_m_waveform_noise_u16(uint16_t* out, uint64_t count, uint16_t min, uint16_t max,
                                const uint32_t* seed);
int zorvan_m_waveform_noise_f32(float* out, uint64_t count, float min, float max,
                                const uint32_t* seed);
int zorvan_m_waveform_noise_f64(double* out, uint64_t count, double min, double max,
                                const uint32_t* seed);
int zorvan_m_add_noise_i16(int16_t* data, uint64_t count, int16_t amplitude, int16_t min,
                           int16_t max, const uint32_t* seed);
int zorvan_m_add_noise_u8(uint8_t* data, uint64_t count, uint8_t amplitude, uint8_t min,
                          uint8_t max, const uint32_t* seed);
int zorvan_m_add_noise_u16(uint16_t* data, uint64_t count, uint16_t amplitude, uint16_t min,
                           uint16_t max, const uint32_t* seed);
int zorvan_m_add_noise_f32(float* data, uint64_t count, float amplitude, float min, float max,
                           const uint32_t* seed);
int zorvan_m_add_noise_f64(double* data, uint64_t count, double amplitude, double min, double max,
                           const uint32_t* seed);

/* ---- Search, reduction, histogram and trigger kernels ------------------ */

/* Level and band searches. *position holds the first index to examine on
 * entry and the first index at or after it whose sample matches on return,
 * count when none does. Comparisons are those of the sample type; a NaN
 * never matches. Bands include both bounds. All return 0. */
int zorvan_m_index_gte_i16(const int16_t* data, uint64_t count, int16_t level, uint64_t* position);
int zorvan_m_index_gt_i16(const int16_t* data, uint64_t count, int16_t level, uint64_t* position);
int zorvan_m_index_lte_i16(const int16_t* data, uint64_t count, int16_t level, uint64_t* position);
int zorvan_m_index_lt_i16(const int16_t* data, uint64_t count, int16_t level, uint64_t* position);
int zorvan_m_index_in_i16(const int16_t* data, uint64_t count, int16_t upper, int16_t lower,
    uint64_t* position);
int zorvan_m_index_out_i16(const int16_t* data, uint64_t count, int16_t upper, int16_t lower,
    uint64_t* position);
int zorvan_m_index_gte_u8(const uint8_t* data, uint64_t count, uint8_t level, uint64_t* position);
int zorvan_m_index_gt_u8(const uint8_t* data, uint64_t count, uint8_t level, uint64_t* position);
int zorvan_m_index_lte_u8(const uint8_t* data, uint64_t count, uint8_t level, uint64_t* position);
int zorvan_m_index_lt_u8(const uint8_t* data, uint64_t count, uint8_t level, uint64_t* position);
int zorvan_m_index_in_u8(const uint8_t* data, uint64_t count, uint8_t upper, uint8_t lower,
    uint64_t* position);
int zorvan_m_index_out_u8(const uint8_t* data, uint64_t count, uint8_t upper, uint8_t lower,
    uint64_t* position);
int zorvan_m_index_gte_u16(const uint16_t* data, uint64_t count, uint16_t level, uint64_t* position);
int zorvan_m_index_gt_u16(const uint16_t* data, uint64_t count, uint16_t level, uint64_t* position);
int zorvan_m_index_lte_u16(const uint16_t* data, uint64_t count, uint16_t level, uint64_t* position);
int zorvan_m_index_lt_u16(const uint16_t* data, uint64_t count, uint16_t level, uint64_t* position);
int zorvan_m_index_in_u16(const uint16_t* data, uint64_t count, uint16_t upper, uint16_t lower,
    uint64_t* position);
int zorvan_m_index_out_u16(const uint16_t* data, uint64_t count, uint16_t upper, uint16_t lower,
    uint64_t* position);
int zorvan_m_index_gte_f32(const float* data, uint64_t count, float level, uint64_t* position);
int zorvan_m_index_gt_f32(const float* data, uint64_t count, float level, uint64_t* position);
int zorvan_m_index_lte_f32(const float* data, uint64_t count, float level, uint64_t* position);
int zorvan_m_index_lt_f32(const float* data, uint64_t count, float level, uint64_t* position);
int zorvan_m_index_in_f32(const float* data, uint64_t count, float upper, float lower,
    uint64_t* position);
int zorvan_m_index_out_f32(const float* data, uint64_t count, float upper, float lower,
    uint64_t* position);
int zorvan_m_index_gte_f64(const double* data, uint64_t count, double level, uint64_t* position);
int zorvan_m_index_gt_f64(const double* data, uint64_t count, double level, uint64_t* position);
int zorvan_m_index_lte_f64(const double* data, uint64_t count, double level, uint64_t* position);
int zorvan_m_index_lt_f64(const double* data, uint64_t count, double level, uint64_t* position);
int zorvan_m_index_in_f64(const double* data, uint64_t count, double upper, double lower,
    uint64_t* position);
int zorvan_m_index_out_f64(const double* data, uint64_t count, double upper, double lower,
    uint64_t* position);

/* Position of the first sample from *position on that is strictly larger
 * (max) or smaller (min) than *running and than every sample before it; on a
 * find, *running takes that sample. *position becomes count (and *running
 * stays) when nothing beats *running or when *position >= count. */
int zorvan_m_index_max_i16(const int16_t* data, uint64_t count, uint64_t* position, int16_t* running);
int zorvan_m_index_min_i16(const int16_t* data, uint64_t count, uint64_t* position, int16_t* running);
int zorvan_m_index_max_u8(const uint8_t* data, uint64_t count, uint64_t* position, uint8_t* running);
int zorvan_m_index_min_u8(const uint8_t* data, uint64_t count, uint64_t* position, uint8_t* running);
int zorvan_m_index_max_u16(const uint16_t* data, uint64_t count, uint64_t* position, uint16_t* running);
int zorvan_m_index_min_u16(const uint16_t* data, uint64_t count, uint64_t* position, uint16_t* running);
int zorvan_m_index_max_f32(const float* data, uint64_t count, uint64_t* position, float* running);
int zorvan_m_index_min_f32(const float* data, uint64_t count, uint64_t* position, float* running);
int zorvan_m_index_max_f64(const double* data, uint64_t count, uint64_t* position, double* running);
int zorvan_m_index_min_f64(const double* data, uint64_t count, uint64_t* position, double* running);

/* First index from *position on with (x & mask) == value, else count. */
int zorvan_m_bit_mask_test_u16(const uint16_t* data, uint64_t count, uint16_t mask,
    uint16_t value, uint64_t* position);

/* Smallest and largest of count samples; either pointer may be NULL. With
 * count 0 nothing is read or written. Return 0. */
int zorvan_m_minmax_i8(const int8_t* data, uint64_t count, int8_t* minimum, int8_t* maximum);
int zorvan_m_minmax_i16(const int16_t* data, uint64_t count, int16_t* minimum, int16_t* maximum);
int zorvan_m_minmax_i32(const int32_t* data, uint64_t count, int32_t* minimum, int32_t* maximum);
int zorvan_m_minmax_i64(const int64_t* data, uint64_t count, int64_t* minimum, int64_t* maximum);
int zorvan_m_minmax_u8(const uint8_t* data, uint64_t count, uint8_t* minimum, uint8_t* maximum);
int zorvan_m_minmax_u16(const uint16_t* data, uint64_t count, uint16_t* minimum, uint16_t* maximum);
int zorvan_m_minmax_u32(const uint32_t* data, uint64_t count, uint32_t* minimum, uint32_t* maximum);
int zorvan_m_minmax_u64(const uint64_t* data, uint64_t count, uint64_t* minimum, uint64_t* maximum);
int zorvan_m_minmax_f32(const float* data, uint64_t count, float* minimum, float* maximum);
int zorvan_m_minmax_f64(const double* data, uint64_t count, double* minimum, double* maximum);

/* Sums added to the caller's accumulator (integer sums modulo 2^64). The
 * double sums and square sums add in the order of the body that the options
 * choose (in index order, or in two or four interleaved partial sums), so
 * their last bits may differ between bodies. Return 0. */
int zorvan_m_sum_i16(const int16_t* data, uint64_t count, int64_t* accumulator);
int zorvan_m_sum_u8(const uint8_t* data, uint64_t count, uint64_t* accumulator);
int zorvan_m_sum_u16(const uint16_t* data, uint64_t count, uint64_t* accumulator);
int zorvan_m_sum_u32(const uint32_t* data, uint64_t count, uint64_t* accumulator);
int zorvan_m_sum_f32(const float* data, uint64_t count, float* accumulator);
int zorvan_m_sum_f64(const double* data, uint64_t count, double* accumulator);
int zorvan_m_square_sum_f32(const float* data, uint64_t count, double* accumulator);
int zorvan_m_square_sum_f64(const double* data, uint64_t count, double* accumulator);

/* Least-squares fit of data[i] = a * exp(b * i) through the logarithms.
 * Returns -1 and writes nothing when a sample is zero or negative; with
 * count below 2 both results are NaN. a and b may be NULL. */
int zorvan_m_fit_exp_f64(const double* data, uint64_t count, double* a, double* b);

/* Linear histograms: bins of width (maximum - minimum) / bin_count from
 * minimum on, the last one closed at maximum. Samples below the minimum
 * (above the maximum) go to *underflow (*overflow) when it is not NULL.
 * Counters are incremented modulo the bin type's range and keep what they
 * held. A NaN sample goes to the last bin; with bin_count 0 samples in range
 * are not counted. Returns the number of samples counted. */
uint64_t zorvan_m_histogram_lin_1d_i16u16(const int16_t* data, uint64_t count, int16_t minimum,
    int16_t maximum, uint16_t* bins, uint64_t bin_count, uint16_t* underflow, uint16_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_i16u32(const int16_t* data, uint64_t count, int16_t minimum,
    int16_t maximum, uint32_t* bins, uint64_t bin_count, uint32_t* underflow, uint32_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_i16u64(const int16_t* data, uint64_t count, int16_t minimum,
    int16_t maximum, uint64_t* bins, uint64_t bin_count, uint64_t* underflow, uint64_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_u8u16(const uint8_t* data, uint64_t count, uint8_t minimum,
    uint8_t maximum, uint16_t* bins, uint64_t bin_count, uint16_t* underflow, uint16_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_u8u32(const uint8_t* data, uint64_t count, uint8_t minimum,
    uint8_t maximum, uint32_t* bins, uint64_t bin_count, uint32_t* underflow, uint32_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_u8u64(const uint8_t* data, uint64_t count, uint8_t minimum,
    uint8_t maximum, uint64_t* bins, uint64_t bin_count, uint64_t* underflow, uint64_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_u16u16(const uint16_t* data, uint64_t count, uint16_t minimum,
    uint16_t maximum, uint16_t* bins, uint64_t bin_count, uint16_t* underflow, uint16_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_u16u32(const uint16_t* data, uint64_t count, uint16_t minimum,
    uint16_t maximum, uint32_t* bins, uint64_t bin_count, uint32_t* underflow, uint32_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_u16u64(const uint16_t* data, uint64_t count, uint16_t minimum,
    uint16_t maximum, uint64_t* bins, uint64_t bin_count, uint64_t* underflow, uint64_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_f32u16(const float* data, uint64_t count, float minimum,
    float maximum, uint16_t* bins, uint64_t bin_count, uint16_t* underflow, uint16_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_f32u32(const float* data, uint64_t count, float minimum,
    float maximum, uint32_t* bins, uint64_t bin_count, uint32_t* underflow, uint32_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_f32u64(const float* data, uint64_t count, float minimum,
    float maximum, uint64_t* bins, uint64_t bin_count, uint64_t* underflow, uint64_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_f64u16(const double* data, uint64_t count, double minimum,
    double maximum, uint16_t* bins, uint64_t bin_count, uint16_t* underflow, uint16_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_f64u32(const double* data, uint64_t count, double minimum,
    double maximum, uint32_t* bins, uint64_t bin_count, uint32_t* underflow, uint32_t* overflow);
uint64_t zorvan_m_histogram_lin_1d_f64u64(const double* data, uint64_t count, double minimum,
    double maximum, uint64_t* bins, uint64_t bin_count, uint64_t* underflow, uint64_t* overflow);

/* Streaming trigger kernels. Each call searches data[*position .. count - 1]
 * and sets *position to the index at which the trigger condition is met, or
 * to count when it is not met in this block. A call that starts at or
 * beyond count returns at once and leaves *position alone (window_outside
 * sets it to count).
 *
 * State: set the pointer to NULL before the first call of a stream; that
 * call allocates the stream's state block (or returns -3 and leaves the
 * pointer NULL when memory is short). Pass the same pointer with every later
 * block of the stream and release it with zorvan_m_state_free. A block
 * belongs to one kind, one sample type and one stream.
 *
 * Continuing a stream: after a trigger at p, call again with *position =
 * p + 1 on the same block, also when p + 1 == count, until the call returns
 * count; then pass the next block with *position = 0. A condition that
 * begins in one block and completes in a later one is found there.
 *
 * Return 0, or -1 when the state block holds a state the kind does not know.
 *
 * Levels, in argument order:
 *   edge_rising    l1 arming level (at or below l2), l2 trigger level
 *   edge_falling   l1 arming level (at or above l2), l2 trigger level
 *   edge_any       l1 upper arming, l2 lower arming, l3 trigger (l2 <= l3 <= l1)
 *   window_inside, window_outside       l1 upper, l2 lower
 *   window_enter   l1 upper arming, l2 upper, l3 lower arming, l4 lower
 *                  (arming levels outside the window)
 *   window_exit    as window_enter, arming levels inside the window
 *   interval_*, pulse_width_*, runt_pulse_*   l1 upper, l2 lower
 * Time qualifier of the last three (durations in samples): 0 always passes,
 * 1 d < t1, 2 d > t1, 3 t1 <= d <= t2, 4 d < t1 or d > t2, any other never. */
int32_t zorvan_m_trigger_edge_rising_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_falling_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_any_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2, int16_t l3,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_inside_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_enter_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2, int16_t l3, int16_t l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_exit_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2, int16_t l3, int16_t l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_outside_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint64_t* position);
int32_t zorvan_m_trigger_interval_positive_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_interval_negative_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_positive_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_negative_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_positive_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_negative_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_any_i16(const int16_t* data, uint64_t count, int16_t l1, int16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_rising_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_falling_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_any_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2, uint8_t l3,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_inside_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_enter_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2, uint8_t l3, uint8_t l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_exit_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2, uint8_t l3, uint8_t l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_outside_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint64_t* position);
int32_t zorvan_m_trigger_interval_positive_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_interval_negative_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_positive_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_negative_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_positive_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_negative_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_any_u8(const uint8_t* data, uint64_t count, uint8_t l1, uint8_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_rising_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_falling_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_any_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2, uint16_t l3,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_inside_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_enter_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2, uint16_t l3, uint16_t l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_exit_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2, uint16_t l3, uint16_t l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_outside_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint64_t* position);
int32_t zorvan_m_trigger_interval_positive_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_interval_negative_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_positive_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_negative_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_positive_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_negative_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_any_u16(const uint16_t* data, uint64_t count, uint16_t l1, uint16_t l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_rising_f32(const float* data, uint64_t count, float l1, float l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_falling_f32(const float* data, uint64_t count, float l1, float l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_any_f32(const float* data, uint64_t count, float l1, float l2, float l3,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_inside_f32(const float* data, uint64_t count, float l1, float l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_enter_f32(const float* data, uint64_t count, float l1, float l2, float l3, float l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_exit_f32(const float* data, uint64_t count, float l1, float l2, float l3, float l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_outside_f32(const float* data, uint64_t count, float l1, float l2,
    uint64_t* position);
int32_t zorvan_m_trigger_interval_positive_f32(const float* data, uint64_t count, float l1, float l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_interval_negative_f32(const float* data, uint64_t count, float l1, float l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_positive_f32(const float* data, uint64_t count, float l1, float l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_negative_f32(const float* data, uint64_t count, float l1, float l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_positive_f32(const float* data, uint64_t count, float l1, float l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_negative_f32(const float* data, uint64_t count, float l1, float l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_any_f32(const float* data, uint64_t count, float l1, float l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_rising_f64(const double* data, uint64_t count, double l1, double l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_falling_f64(const double* data, uint64_t count, double l1, double l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_edge_any_f64(const double* data, uint64_t count, double l1, double l2, double l3,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_inside_f64(const double* data, uint64_t count, double l1, double l2,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_enter_f64(const double* data, uint64_t count, double l1, double l2, double l3, double l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_exit_f64(const double* data, uint64_t count, double l1, double l2, double l3, double l4,
    uint64_t* position, void** state);
int32_t zorvan_m_trigger_window_outside_f64(const double* data, uint64_t count, double l1, double l2,
    uint64_t* position);
int32_t zorvan_m_trigger_interval_positive_f64(const double* data, uint64_t count, double l1, double l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_interval_negative_f64(const double* data, uint64_t count, double l1, double l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_positive_f64(const double* data, uint64_t count, double l1, double l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_pulse_width_negative_f64(const double* data, uint64_t count, double l1, double l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_positive_f64(const double* data, uint64_t count, double l1, double l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_negative_f64(const double* data, uint64_t count, double l1, double l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);
int32_t zorvan_m_trigger_runt_pulse_any_f64(const double* data, uint64_t count, double l1, double l2,
    uint32_t qualifier, uint32_t t1, uint32_t t2, uint64_t* position, void** state);

/* ---- Clamping, shifts, fill, multiply-add --------------------------------
 * Clamp: y = min when src[i] < min, else src[i]; then max when y > max. With
 * min above max every element becomes max; a NaN stays NaN. */
void zorvan_m_clip_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint8_t min, uint8_t max);
void zorvan_m_clip_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t min, uint16_t max);
void zorvan_m_clip_f32(const float* src, float* dst, uint64_t count, float min, float max);
void zorvan_m_clip_f64(const double* src, double* dst, uint64_t count, double min, double max);

/* Logical shifts. Shifts of 0 to 31 (0 to 63 for 64-bit elements); for 8-
 * and 16-bit elements a shift from the element width up to 31 gives 0. */
int zorvan_m_shl_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift);
int zorvan_m_shl_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift);
int zorvan_m_shl_u32(const uint32_t* src, uint32_t* dst, uint64_t count, uint32_t shift);
int zorvan_m_shl_u64(const uint64_t* src, uint64_t* dst, uint64_t count, uint32_t shift);
int zorvan_m_shr_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint32_t shift);
int zorvan_m_shr_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint32_t shift);
int zorvan_m_shr_u32(const uint32_t* src, uint32_t* dst, uint64_t count, uint32_t shift);
int zorvan_m_shr_u64(const uint64_t* src, uint64_t* dst, uint64_t count, uint32_t shift);

/* Every element of dst becomes value. */
int zorvan_m_set_u8(uint8_t* dst, uint64_t count, uint8_t value);
int zorvan_m_set_i16(int16_t* dst, uint64_t count, int16_t value);
int zorvan_m_set_u16(uint16_t* dst, uint64_t count, uint16_t value);
int zorvan_m_set_u32(uint32_t* dst, uint64_t count, uint32_t value);
int zorvan_m_set_f32(float* dst, uint64_t count, float value);
int zorvan_m_set_f64(double* dst, uint64_t count, double value);

/* dst[i] = src[i] * mul + add; fused (one rounding) on processors with AVX2
 * and FMA3 while both options are on. */
int zorvan_m_mulc_addc_f32(const float* src, float* dst, uint64_t count, float mul, float add);
int zorvan_m_mulc_addc_f64(const double* src, double* dst, uint64_t count, double mul, double add);

/* ---- De-interleaving -----------------------------------------------------
 * Splits count samples (all channels together) of an interleaved block into
 * one array per channel; an incomplete last frame goes to the first
 * channels. A count of 0 or below writes nothing. */
int zorvan_m_deinterleave2_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2);
int zorvan_m_deinterleave3_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2,
                              uint8_t* dst3);
int zorvan_m_deinterleave4_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2,
                              uint8_t* dst3, uint8_t* dst4);
int zorvan_m_deinterleave5_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2,
                              uint8_t* dst3, uint8_t* dst4, uint8_t* dst5);
int zorvan_m_deinterleave6_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2,
                              uint8_t* dst3, uint8_t* dst4, uint8_t* dst5, uint8_t* dst6);
int zorvan_m_deinterleave2_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2);
int zorvan_m_deinterleave3_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2,
                               uint16_t* dst3);
int zorvan_m_deinterleave4_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2,
                               uint16_t* dst3, uint16_t* dst4);
int zorvan_m_deinterleave5_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2,
                               uint16_t* dst3, uint16_t* dst4, uint16_t* dst5);
int zorvan_m_deinterleave6_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2,
                               uint16_t* dst3, uint16_t* dst4, uint16_t* dst5, uint16_t* dst6);
/* Copies count elements of size bytes, starting at element first and
 * stepping stride elements, one after another into dst. */
int zorvan_m_deinterleave(const void* src, uint64_t first, uint64_t stride, uint64_t count,
                          uint64_t size, void* dst);

/* ---- Discrete Fourier transforms -----------------------------------------
 * Real forward transforms of n samples into n / 2 + 1 bins, X[k] = sum of
 * x[m] e^(-2 pi i k m / n), and their inverses, n times the mathematical
 * inverse. Complex arrays are interleaved pairs, real part first; their
 * lengths count bins. A plan's back end is chosen when it is made: FFTW
 * while option "Use FFTW3" (f64) or "Use FFTW3F" (f32) is on, Eigen
 * otherwise. An FFTW plan runs only on arrays with the alignments and the
 * in-place status of those it was made with, and must be destroyed before
 * the last zorvan_m_fini (after it, it answers -4). An inverse may overwrite
 * its input spectrum.
 *
 * Statuses: -2 for n = 0, n above 2^31 - 1 or a spectrum length other than
 * n / 2 + 1 (a create export then stores NULL); -5 for a NULL array, plan or
 * plan pointer; -4 when a run's lengths, alignments, plan kind or precision
 * differ from the plan's; -1 when FFTW makes no plan (tried again at the
 * next run); -3 without memory. */
typedef struct _zorvan_m_dft_plan* zorvan_m_dft_plan;

int32_t zorvan_m_dft_f32(const float* in, uint64_t n, float* out, uint64_t outLength);
int32_t zorvan_m_dft_f64(const double* in, uint64_t n, double* out, uint64_t outLength);
/* Divided by n; single-sided: bin 0 / n and 2 bin / n for every other bin. */
int32_t zorvan_m_dft_divn_f32(const float* in, uint64_t n, float* out, uint64_t outLength,
    uint8_t singleSided);
int32_t zorvan_m_dft_divn_f64(const double* in, uint64_t n, double* out, uint64_t outLength,
    uint8_t singleSided);
int32_t zorvan_m_dft_plan_create_r2c_1d_f32(const float* in, uint64_t n, float* out, uint64_t outLength,
    zorvan_m_dft_plan* plan);
int32_t zorvan_m_dft_plan_create_r2c_1d_f64(const double* in, uint64_t n, double* out, uint64_t outLength,
    zorvan_m_dft_plan* plan);
int32_t zorvan_m_dft_plan_execute_r2c_1d_f32(zorvan_m_dft_plan plan, const float* in, uint64_t n,
    float* out, uint64_t outLength);
int32_t zorvan_m_dft_plan_execute_r2c_1d_f64(zorvan_m_dft_plan plan, const double* in, uint64_t n,
    double* out, uint64_t outLength);
int32_t zorvan_m_dft_plan_execute_r2c_1d_divn_f32(zorvan_m_dft_plan plan, const float* in, uint64_t n,
    float* out, uint64_t outLength, uint8_t singleSided);
int32_t zorvan_m_dft_plan_execute_r2c_1d_divn_f64(zorvan_m_dft_plan plan, const double* in, uint64_t n,
    double* out, uint64_t outLength, uint8_t singleSided);
/* Destroys a forward or an inverse plan; NULL is ignored. */
void zorvan_m_dft_plan_destroy(zorvan_m_dft_plan plan);
/* The plan back end's alignment class of p (0 for Eigen); without a plan,
 * p modulo 16. */
int32_t zorvan_m_dft_alignment_of(zorvan_m_dft_plan plan, const void* p);

int32_t zorvan_m_idft_f32(const float* in, uint64_t inLength, float* out, uint64_t n);
int32_t zorvan_m_idft_f64(const double* in, uint64_t inLength, double* out, uint64_t n);
int32_t zorvan_m_idft_plan_create_c2r_1d_f32(const float* in, uint64_t inLength, float* out, uint64_t n,
    zorvan_m_dft_plan* plan);
int32_t zorvan_m_idft_plan_create_c2r_1d_f64(const double* in, uint64_t inLength, double* out, uint64_t n,
    zorvan_m_dft_plan* plan);
int32_t zorvan_m_idft_plan_execute_c2r_1d_f32(zorvan_m_dft_plan plan, const float* in, uint64_t inLength,
    float* out, uint64_t n);
int32_t zorvan_m_idft_plan_execute_c2r_1d_f64(zorvan_m_dft_plan plan, const double* in, uint64_t inLength,
    double* out, uint64_t n);
void zorvan_m_idft_plan_destroy(zorvan_m_dft_plan plan);
int32_t zorvan_m_idft_alignment_of(zorvan_m_dft_plan plan, const void* p);

/* ---- Windows ---------------------------------------------------------------
 * dst[n] = src[n] * w(n) * g for n < count, w the symmetric window of length
 * count (both ends are window ends) and g its gain correction when normalise
 * is non-zero, else 1. dst may be src; otherwise the arrays must not
 * overlap. A single sample weighs 1. Always 0. */
int32_t zorvan_m_window_hanning_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_hanning_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_hamming_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_hamming_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_bartlett_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_bartlett_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_parzen_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_parzen_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_welch_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_welch_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_blackman_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_blackman_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_blackmanharris_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_blackmanharris_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_nuttall_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_nuttall_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_blackmannuttall_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_blackmannuttall_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_flattop_f32(const float* src, float* dst, uint64_t count, uint8_t normalise);
int32_t zorvan_m_window_flattop_f64(const double* src, double* dst, uint64_t count, uint8_t normalise);
/* Gaussian of shape alpha: w(n) = exp(-2 alpha^2 ((n - c) / (count - 1))^2),
 * c the centre; the sample is multiplied before the factor. */
int32_t zorvan_m_window_gaussian_f32(const float* src, float* dst, uint64_t count, uint8_t normalise,
    float alpha);
int32_t zorvan_m_window_gaussian_f64(const double* src, double* dst, uint64_t count, uint8_t normalise,
    double alpha);

/* ---- IIR filters -----------------------------------------------------------
 * A filter state holds one designed filter and the delay line of its
 * executor. Complex values are pairs of double, real part first. Every
 * function returns 0, or -1 on any failure (bad design argument, a form that
 * cannot be had, memory exhaustion) with nothing written, or -5 for a null
 * state or output pointer. The arrays handed out belong to the state and stay
 * valid until it is destroyed. */
typedef struct _zorvan_m_filter_state zorvan_m_filter_state;

/* bandType 0 low-pass, 1 high-pass, 2 band-pass, 3 band-stop; f1, f2 in Hz,
 * f2 used by band-pass and band-stop only (f1 < f2); ripple and attenuation
 * in dB, above 0. On failure *state is left unchanged. */
int32_t zorvan_m_filter_iir_butterworth(uint32_t bandType, uint8_t order,
    zorvan_m_filter_state** state, double fs, double f1, double f2);
int32_t zorvan_m_filter_iir_chebyshev1(uint32_t bandType, uint8_t order,
    zorvan_m_filter_state** state, double fs, double f1, double f2, double ripple);
int32_t zorvan_m_filter_iir_chebyshev2(uint32_t bandType, uint8_t order,
    zorvan_m_filter_state** state, double fs, double f1, double f2, double attenuation);
/* Second-order notch or peak at f0 Hz, -3 dB bandwidth in Hz (0 < bandwidth
 * < fs / 2). */
int32_t zorvan_m_filter_iir_notch(zorvan_m_filter_state** state, double fs, double f0,
    double bandwidth);
int32_t zorvan_m_filter_iir_peak(zorvan_m_filter_state** state, double fs, double f0,
    double bandwidth);

int32_t zorvan_m_filter_iir_get_zpk(zorvan_m_filter_state* state, double** zeros,
    uint64_t* zeroCount, double** poles, uint64_t* poleCount, double* gain);
/* b and a in descending powers of z; count is the number of b coefficients. */
int32_t zorvan_m_filter_iir_get_tf(zorvan_m_filter_state* state, double** b, double** a,
    uint64_t* count);
/* rowCount rows of six coefficients b0 b1 b2 a0 a1 a2. */
int32_t zorvan_m_filter_iir_get_sos(zorvan_m_filter_state* state, double*** rows,
    uint64_t* rowCount);
/* *stable = every pole inside the unit circle; -1 for a filter without poles. */
int32_t zorvan_m_filter_iir_isstable(zorvan_m_filter_state* state, uint8_t* stable);
void zorvan_m_filter_state_destroy(zorvan_m_filter_state* state);
/* Non-zero: the next non-empty block starts from the steady state of its
 * first sample; zero: the delay line is cleared now. */
void zorvan_m_filter_reset_delay_line(zorvan_m_filter_state* state,
    uint8_t initialiseFromFirstSample);
/* Filters n samples (out may be in), carrying the delay line from block to
 * block. The first call fixes the precision: the other one then answers -4. */
int32_t zorvan_m_filter_execute_f32(const float* in, float* out, uint64_t n,
    zorvan_m_filter_state* state);
int32_t zorvan_m_filter_execute_f64(const double* in, double* out, uint64_t n,
    zorvan_m_filter_state* state);

/* Frequency response at n frequencies written to freq (Hz) and h (complex),
 * from 0 up to fs / 2, or up to fs with whole; logScale spaces them
 * logarithmically from 1 Hz. includeEnd puts the last point on the upper end
 * (ignored with whole). */
int32_t zorvan_m_filter_iir_freqz(zorvan_m_filter_state* state, uint64_t n, uint8_t whole,
    uint8_t includeEnd, uint8_t logScale, double* freq, double fs, double* h);
/* The same from the zeros and poles, the upper end always excluded. */
int32_t zorvan_m_filter_iir_freqz_zpk(zorvan_m_filter_state* state, uint64_t n, uint8_t whole,
    uint8_t logScale, double* freq, double* h, double fs);

ZORVAN_END_DECLS

#endif
