/* Prints what the zorvan libraries report about themselves and this machine. */
#include <zorvan/core.h>
#include <zorvan/hw.h>
#include <zorvan/m.h>
#include <zorvan/nw.h>
#include <zorvan/usb.h>

#include <stdio.h>

static void print_version(const char* library, const zorvan_version* v) {
  /* The extra text follows the fourth number directly, so any separator must be part of that
     string. The width of 14 is exactly the length of "libzorvan-core", which keeps the numbers in
     one column. */
  printf("%-14s %u.%u.%u.%u%s\n", library, ZORVAN_VERSION_MAJOR(v->version),
         ZORVAN_VERSION_MINOR(v->version), ZORVAN_VERSION_RELEASE(v->version),
         ZORVAN_VERSION_BUILD(v->version), v->extra);
}

int main(void) {
  /* The instrument library starts the support libraries it builds on. */
  zorvan_hw_init();
  /* The init call's outcome is learned by asking for the state afterwards; nothing below runs
     without it. */
  if (!zorvan_hw_is_initialized()) {
    fprintf(stderr, "zorvan_hw_init failed\n");
    return 1;
  }

  print_version("libzorvan-core", zorvan_core_get_version());
  print_version("libzorvan-m", zorvan_m_get_version());
  print_version("libzorvan-nw", zorvan_nw_get_version());
  print_version("libzorvan-usb", zorvan_usb_get_version());
  print_version("libzorvan-hw", zorvan_hw_get_version());

  /* Pairs each printed name with its query function, so a further feature needs only a new row;
     the loop takes its bound from the array's size. */
  struct {
    const char* name;
    bool (*has)(void);
  } const features[] = {
    {"sse", zorvan_core_cpu_has_sse},         {"sse2", zorvan_core_cpu_has_sse2},
    {"sse3", zorvan_core_cpu_has_sse3},       {"ssse3", zorvan_core_cpu_has_ssse3},
    {"sse4.1", zorvan_core_cpu_has_sse41},    {"sse4.2", zorvan_core_cpu_has_sse42},
    {"avx", zorvan_core_cpu_has_avx},         {"avx2", zorvan_core_cpu_has_avx2},
    {"fma3", zorvan_core_cpu_has_fma3},       {"avx512f", zorvan_core_cpu_has_avx512f},
    {"avx512cd", zorvan_core_cpu_has_avx512cd}, {"avx512bw", zorvan_core_cpu_has_avx512bw},
    {"avx512dq", zorvan_core_cpu_has_avx512dq}, {"avx512vl", zorvan_core_cpu_has_avx512vl},
  };
  /* The second line is left open here: the loop appends the names found, and the memory line's
     leading newline ends it. */
  printf("processors     %u\ncpu features  ", zorvan_core_cpu_get_count());
  for (size_t i = 0; i < sizeof features / sizeof features[0]; ++i) {
    if (features[i].has())
      printf(" %s", features[i].name);
  }
  /* Dividing in double keeps the fraction: 17179869184 bytes print as 16.0 GiB. */
  printf("\nmemory         %.1f GiB\n",
         (double)zorvan_core_memory_get_physical_size() / (1024.0 * 1024.0 * 1024.0));

  /* Must come before the count, which is read from the list as this call leaves it. */
  zorvan_hw_devicelist_update();
  printf("instruments    %u\n", zorvan_hw_devicelist_get_count());

  zorvan_hw_fini();
  return 0;
}
