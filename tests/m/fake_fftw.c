/* A stand-in for a single- or double-precision FFTW with the seven entry
 * points that libzorvan-m resolves; built once complete and once without
 * the plan destructor. Making a plan fails at every other call, starting
 * with the first, so that a caller's retry can be seen. */
#define ENTRY_POINTS(prefix)                                                                  \
  int prefix##alignment_of(void* p) { return (int)((unsigned long)p & 15); }                  \
  static int prefix##plans_asked;                                                             \
  static void* prefix##plan_or_null(void) {                                                   \
    return (prefix##plans_asked++ % 2) ? (void*)&prefix##plans_asked : 0;                     \
  }                                                                                           \
  void* prefix##plan_dft_r2c_1d(int n, void* in, void* out, unsigned flags) {                 \
    (void)n, (void)in, (void)out, (void)flags;                                                \
    return prefix##plan_or_null();                                                            \
  }                                                                                           \
  void* prefix##plan_dft_c2r_1d(int n, void* in, void* out, unsigned flags) {                 \
    (void)n, (void)in, (void)out, (void)flags;                                                \
    return prefix##plan_or_null();                                                            \
  }                                                                                           \
  void prefix##execute(void* plan) { (void)plan; }                                            \
  void prefix##execute_dft_r2c(void* plan, void* in, void* out) { (void)plan, (void)in, (void)out; } \
  void prefix##execute_dft_c2r(void* plan, void* in, void* out) { (void)plan, (void)in, (void)out; }

ENTRY_POINTS(fftw_)
ENTRY_POINTS(fftwf_)

#ifndef LEAVE_OUT_DESTROY_PLAN
void fftw_destroy_plan(void* plan) { (void)plan; }
void fftwf_destroy_plan(void* plan) { (void)plan; }
#endif
