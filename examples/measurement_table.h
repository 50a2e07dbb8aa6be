/* The measurement both examples make: one triggered block of every
 * channel of an open oscilloscope, and a table of what each channel saw.
 * Included by one example program each; not a library header. */
#ifndef ZORVAN_EXAMPLES_MEASUREMENT_TABLE_H
#define ZORVAN_EXAMPLES_MEASUREMENT_TABLE_H

#include <zorvan/hw.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define MAX_CHANNELS 8

/* Ends the program with the library's status text when a call failed. */
static void check(bool ok, const char* what) {
  if (ok)
    return;
  fprintf(stderr, "%s failed: %s\n", what, zorvan_hw_get_last_status_str());
  zorvan_hw_fini();
  exit(1);
}

/* A setter answers with the value it applied, which the instrument may
 * have rounded to one it supports; ends the program when that is not the
 * value asked for. */
static void check_value(double applied, double wanted, const char* what) {
  if (fabs(applied - wanted) <= 1e-9 * fabs(wanted))
    return;
  fprintf(stderr, "%s failed: %g instead of %g (%s)\n", what, applied, wanted,
          zorvan_hw_get_last_status_str());
  zorvan_hw_fini();
  exit(1);
}

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* Prints min, max, mean, RMS and the frequency, counted as upward
 * crossings of the middle between min and max. */
static void print_channel(unsigned number, const float* samples, uint64_t length, double rate) {
  double min = samples[0], max = samples[0], sum = 0, squares = 0;
  for (uint64_t i = 0; i < length; ++i) {
    min = fmin(min, samples[i]);
    max = fmax(max, samples[i]);
    sum += samples[i];
    squares += (double)samples[i] * samples[i];
  }
  const double middle = (min + max) / 2;
  uint64_t first = 0, last = 0, crossings = 0;
  for (uint64_t i = 1; i < length; ++i) {
    if (samples[i - 1] < middle && samples[i] >= middle) {
      if (crossings++ == 0)
        first = i;
      last = i;
    }
  }
  const double frequency = crossings > 1 ? (double)(crossings - 1) * rate / (double)(last - first) : 0;
  printf("CH%-4u %9.3f %9.3f %9.3f %9.3f %10.3f kHz\n", number, min, max,
         sum / (double)length, sqrt(squares / (double)length), frequency / 1e3);
}

/* Measures with the scope and prints its name and the table; ends the
 * program on a failure. */
static void measure_and_print(uint32_t scope) {
  /* 10,000 samples at 10 MS/s, half of them before a rising edge of
   * channel 1 through the middle of its range; a second without a trigger
   * records anyway. */
  const double sample_rate = 10e6, pre_sample_ratio = 0.5;
  /* Measure mode 2 is block mode (1 streams). */
  check_value(zorvan_hw_oscilloscope_set_measure_mode(scope, 2), 2, "choosing block mode");
  check_value(zorvan_hw_oscilloscope_set_sample_rate(scope, sample_rate), sample_rate,
              "setting the sample rate");
  check_value((double)zorvan_hw_oscilloscope_set_record_length(scope, 10000), 10000,
              "setting the record length");
  check_value(zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, pre_sample_ratio),
              pre_sample_ratio, "setting the pre-sample ratio");
  /* Pre-samples from before the start hold no signal: the library fills
   * them with zeros. Where the scope can, it waits until all are measured;
   * where not, the table below leaves the unmeasured ones out. */
  if (zorvan_hw_oscilloscope_has_presamples_valid(scope))
    check(zorvan_hw_oscilloscope_set_presamples_valid(scope, true),
          "asking for valid pre-samples");
  check_value(zorvan_hw_oscilloscope_trigger_set_timeout(scope, 1.0), 1.0,
              "setting the trigger time-out");
  const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
  check(channels > 0 && channels <= MAX_CHANNELS, "counting the channels");
  for (uint16_t ch = 0; ch < channels; ++ch) {
    check(zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, true), "enabling a channel");
    check_value(zorvan_hw_oscilloscope_channel_set_range(scope, ch, 8), 8,
                "setting a channel's range");
  }
  check(zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, 0, true),
        "enabling the trigger of channel 1");
  /* Trigger kind 1 is a rising edge through the level. */
  check_value((double)zorvan_hw_oscilloscope_channel_trigger_set_kind(scope, 0, 1), 1,
              "triggering on a rising edge");
  check_value(zorvan_hw_oscilloscope_channel_trigger_set_level(scope, 0, 0, 0.5), 0.5,
              "setting the trigger level");

  check(zorvan_hw_oscilloscope_start(scope), "starting the measurement");
  const double deadline = seconds_now() + 10;
  while (!zorvan_hw_oscilloscope_is_data_ready(scope) && seconds_now() < deadline) {
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, NULL);
  }
  if (!zorvan_hw_oscilloscope_is_data_ready(scope))
    zorvan_hw_oscilloscope_stop(scope);
  check(zorvan_hw_oscilloscope_is_data_ready(scope), "waiting for the data");

  const double rate = zorvan_hw_oscilloscope_get_sample_rate(scope);
  const uint64_t length = zorvan_hw_oscilloscope_get_record_length(scope);
  check(length > 0, "reading the record length");
  /* The record's first (pre-samples - valid pre-samples) samples are the
   * zero fill: read from the first measured one on. */
  const uint64_t pre_samples = (uint64_t)llround((double)length * pre_sample_ratio);
  const uint64_t valid_pre_samples = zorvan_hw_oscilloscope_get_valid_pre_sample_count(scope);
  const uint64_t first = valid_pre_samples < pre_samples ? pre_samples - valid_pre_samples : 0;
  const uint64_t count = length - first;
  float* buffers[MAX_CHANNELS];
  for (uint16_t ch = 0; ch < channels; ++ch) {
    buffers[ch] = malloc(count * sizeof(float));
    check(buffers[ch] != NULL, "allocating buffers");
  }
  const uint64_t read = zorvan_hw_oscilloscope_get_data(scope, buffers, channels, first, count);
  check(read == count, "reading the data");

  char name[64] = "";
  check(zorvan_hw_device_get_name(scope, name, sizeof name) > 0, "reading the name");
  printf("%s, serial number %u\n", name, zorvan_hw_device_get_serial_number(scope));
  printf("%llu samples at %g MS/s, %s\n", (unsigned long long)count, rate / 1e6,
         !zorvan_hw_oscilloscope_is_triggered(scope)        ? "not triggered"
         : zorvan_hw_oscilloscope_is_timeout_triggered(scope) ? "triggered by the time-out"
                                                              : "triggered");
  printf("%-6s %9s %9s %9s %9s %14s\n", "", "min (V)", "max (V)", "mean (V)", "RMS (V)",
         "frequency");
  for (uint16_t ch = 0; ch < channels; ++ch) {
    print_channel(ch + 1u, buffers[ch], count, rate);
    free(buffers[ch]);
  }
}

#endif
