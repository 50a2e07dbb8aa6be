"""Mean and RMS of the signals a demo oscilloscope's channels carry from
its creation, as a record of samples shows them.

    demo_signal_statistics.py CHANNELS RANGE SAMPLES_PER_CYCLE COUNT

Prints one line "MEAN_MIN MEAN_MAX RMS_MIN RMS_MAX" per channel, in volts:
the extremes over every record of COUNT samples, SAMPLES_PER_CYCLE samples
to a period, that starts at a whole sample position, before the samples are
quantised. Channel i carries the signal of row i mod 6 of the demo's table
(signal type, amplitude, offset, symmetry, phase), with the waveforms of the
library's kernels: type 1 the cosine shifted by 0.75 cycle, type 2 the
triangle that starts at the offset and rises for the fraction `symmetry` of
a cycle, type 3 the square that is high for that fraction; clipped to the
channel's range -RANGE to RANGE."""

import sys

import numpy

SIGNALS = [
    (1, 2.0, 1.0, 0.5, 0.0),
    (3, 5.0, -1.5, 0.5, 0.0),
    (2, 1.7, 0.4, 0.5, 23 / 24),
    (3, 5.0, -0.2, 0.2, 23 / 24),
    (2, 5.0, 0.0, 1.0, 11 / 12),
    (3, 1.0, -1.0, 0.9, 11 / 12),
]


def record(kind, amplitude, offset, symmetry, phase, cycles):
    """The samples at the given positions in cycles."""
    if kind == 1:
        return offset + amplitude * numpy.cos(2 * numpy.pi * (cycles + phase + 0.75))
    if kind == 2:
        x = numpy.mod(cycles + phase + symmetry / 2, 1.0)
        rising = x < symmetry
        falling = numpy.where(rising, 0.0, (x - symmetry) / max(1 - symmetry, 1e-300))
        return numpy.where(rising, offset - amplitude + 2 * amplitude * x / symmetry,
                           offset + amplitude - 2 * amplitude * falling)
    high = numpy.mod(cycles + phase, 1.0) < symmetry
    return numpy.where(high, offset + amplitude, offset - amplitude)


def main():
    channels, full_scale = int(sys.argv[1]), float(sys.argv[2])
    samples_per_cycle, count = float(sys.argv[3]), int(sys.argv[4])
    starts = numpy.arange(int(numpy.ceil(samples_per_cycle)))[:, None]
    cycles = (starts + numpy.arange(count)[None, :]) / samples_per_cycle
    for channel in range(channels):
        values = numpy.clip(record(*SIGNALS[channel % 6], cycles), -full_scale, full_scale)
        means = values.mean(axis=1)
        rms = numpy.sqrt((values ** 2).mean(axis=1))
        print("%.6f %.6f %.6f %.6f" % (means.min(), means.max(), rms.min(), rms.max()))


if __name__ == "__main__":
    main()
