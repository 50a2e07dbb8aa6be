#!/usr/bin/python3
"""Drives a simulated KXC through libzorvan-hw with ctypes: opens it,
measures a block of three segments of channel 0 (12 bits, 1e8 samples/s,
1000 samples, no pre-samples) and prints each read's first samples and a
fourth read, then the samples per clock and a fine-adjust value that is not
a number through object I/O, and whether the next start is taken.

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
