#!/usr/bin/python3
"""Drives a simulated KXC through libzorvan-hw with ctypes: opens it,
measures a block of three segments of channel 0 (12 bits, 1e8 samples/s,
1000 samples, no pre-samples) and prints each read's first samples and a
fourth read; then the same three segments with half pre-samples and early
triggers, checking that the first segment's read gives every sample the
memory holds and the raw zero for the rest; then the samples per clock and
a fine-adjust value that is not a number through object I/O, and whether
the next start is taken.

Usage: kxc_segments_ctypes_check.py LIBRARY PRODUCT_ID"""
import ctypes
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kxc_ctypes_check  # noqa: E402

BLOCK_MODE = kxc_ctypes_check.BLOCK_MODE


def configure(hw, scope):
    kxc_ctypes_check.declare_scope_calls(hw)
    hw.zorvan_hw_oscilloscope_is_data_ready.restype = ctypes.c_bool
    hw.zorvan_hw_oscilloscope_get_data_raw_1ch.restype = ctypes.c_uint64
    hw.zorvan_hw_oscilloscope_get_data_raw_1ch.argtypes = [ctypes.c_uint32, ctypes.c_void_p,
                                                           ctypes.c_uint64, ctypes.c_uint64]
    hw.zorvan_hw_object_io.restype = ctypes.c_bool
    hw.zorvan_hw_object_io.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p,
                                       ctypes.c_uint32, ctypes.c_void_p,
                                       ctypes.POINTER(ctypes.c_uint32)]
    hw.zorvan_hw_oscilloscope_set_measure_mode(scope, BLOCK_MODE)
    hw.zorvan_hw_oscilloscope_set_resolution(scope, 12)
    hw.zorvan_hw_oscilloscope_set_sample_rate(scope, 1e8)
    hw.zorvan_hw_oscilloscope_set_record_length(scope, 1000)
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.0)
    hw.zorvan_hw_oscilloscope_set_segment_count(scope, 3)
    hw.zorvan_hw_oscilloscope_trigger_set_timeout(scope, 1.0)
    for channel in range(hw.zorvan_hw_oscilloscope_get_channel_count(scope)):
        hw.zorvan_hw_oscilloscope_channel_set_enabled(scope, channel, channel == 0)
    hw.zorvan_hw_oscilloscope_channel_set_range(scope, 0, 4.0)


def measure(hw, scope):
    if not hw.zorvan_hw_oscilloscope_start(scope):
        print("start refused")
        return
    deadline = time.monotonic() + 30
    while not hw.zorvan_hw_oscilloscope_is_data_ready(scope) and time.monotonic() < deadline:
        time.sleep(0.01)
    samples = (ctypes.c_uint16 * 1000)()
    for read in range(4):
        count = hw.zorvan_hw_oscilloscope_get_data_raw_1ch(scope, samples, 0, 1000)
        print("read", read, count, *(samples[:4] if count else []))


# Where the test puts the early triggers: 100 samples into the memory's
# period of 2024, so that 76 pre-samples follow the margin of 24.
EARLY_POSITION = 100
PERIOD = 2024


def early_block(hw, scope):
    hw.zorvan_hw_oscilloscope_channel_get_data_raw_value_zero.restype = ctypes.c_int64
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.5)
    hw.zorvan_hw_oscilloscope_set_presamples_valid(scope, True)
    if not hw.zorvan_hw_oscilloscope_start(scope):
        return "start refused"
    deadline = time.monotonic() + 30
    while not hw.zorvan_hw_oscilloscope_is_data_ready(scope) and time.monotonic() < deadline:
        time.sleep(0.01)
    samples = (ctypes.c_uint16 * 1000)()
    count = hw.zorvan_hw_oscilloscope_get_data_raw_1ch(scope, samples, 0, 1000)
    if count != 1000:
        return f"read {count}"
    zero = hw.zorvan_hw_oscilloscope_channel_get_data_raw_value_zero(scope, 0)
    pre = 500
    valid = min(pre, max(EARLY_POSITION - 24, 0))
    for i, value in enumerate(samples):
        # Numbered memory words hold the 12-bit samples in their upper bits.
        memory = (i - pre + EARLY_POSITION) % PERIOD
        expected = zero if i < pre - valid else ((memory * 7) % 65536) >> 4
        if value != expected:
            return f"sample {i}: {value} != {expected}"
    return "ok"


def main():
    hw = ctypes.CDLL(sys.argv[1])
    product_id = int(sys.argv[2])
    hw.zorvan_hw_init()
    item, scope = kxc_ctypes_check.open_listed(hw, product_id)
    if not scope:
        print("never opened")
        return
    configure(hw, scope)
    measure(hw, scope)
    print("early block", early_block(hw, scope))
    spc = ctypes.c_uint8(0)
    length = ctypes.c_uint32(1)
    ok = hw.zorvan_hw_object_io(scope, 0x5000A, None, 0, ctypes.byref(spc), ctypes.byref(length))
    print("samples per clock", ok, spc.value)
    nan = ctypes.create_string_buffer(struct.pack("<d", float("nan")), 8)
    print("nan fine adjust", hw.zorvan_hw_object_io(scope, 0x50018, nan, 8, None, None))
    print("next start", hw.zorvan_hw_oscilloscope_start(scope))
    hw.zorvan_hw_oscilloscope_stop(scope)
    hw.zorvan_hw_object_close(scope)
    hw.zorvan_hw_object_close(item)
    hw.zorvan_hw_fini()


if __name__ == "__main__":
    main()
