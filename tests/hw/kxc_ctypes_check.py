#!/usr/bin/python3
"""Drives a simulated KXC-family unit through libzorvan-hw with ctypes, as an
outside program does: waits until the cold controller has taken its
firmware and come back, opens the oscilloscope, prints its name and channel
count, then starts one triggered 12-bit block of channel 0 at 1e8 samples/s
(1000 samples, half of them before the trigger) and prints whether the start
was taken.

Usage: kxc_ctypes_check.py LIBRARY PRODUCT_ID"""
import ctypes
import sys
import time

from ctypes_listing import open_listed


BLOCK_MODE = 2


def declare_scope_calls(hw):
    hw.zorvan_hw_oscilloscope_set_sample_rate.restype = ctypes.c_double
    hw.zorvan_hw_oscilloscope_set_sample_rate.argtypes = [ctypes.c_uint32, ctypes.c_double]
    hw.zorvan_hw_oscilloscope_trigger_set_timeout.restype = ctypes.c_double
    hw.zorvan_hw_oscilloscope_trigger_set_timeout.argtypes = [ctypes.c_uint32, ctypes.c_double]
    hw.zorvan_hw_oscilloscope_channel_set_range.restype = ctypes.c_double
    hw.zorvan_hw_oscilloscope_channel_set_range.argtypes = [ctypes.c_uint32, ctypes.c_uint16,
                                                            ctypes.c_double]
    hw.zorvan_hw_oscilloscope_set_record_length.restype = ctypes.c_uint64
    hw.zorvan_hw_oscilloscope_set_record_length.argtypes = [ctypes.c_uint32, ctypes.c_uint64]
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio.restype = ctypes.c_double
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio.argtypes = [ctypes.c_uint32, ctypes.c_double]
    hw.zorvan_hw_oscilloscope_start.restype = ctypes.c_bool


def start_block(hw, scope, count):
    declare_scope_calls(hw)
    hw.zorvan_hw_oscilloscope_set_measure_mode(scope, BLOCK_MODE)
    hw.zorvan_hw_oscilloscope_set_resolution(scope, 12)
    hw.zorvan_hw_oscilloscope_set_sample_rate(scope, 1e8)
    hw.zorvan_hw_oscilloscope_set_record_length(scope, 1000)
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.5)
    hw.zorvan_hw_oscilloscope_trigger_set_timeout(scope, 1.0)
    for channel in range(count):
        hw.zorvan_hw_oscilloscope_channel_set_enabled(scope, channel, channel == 0)
    hw.zorvan_hw_oscilloscope_channel_set_range(scope, 0, 4.0)
    started = hw.zorvan_hw_oscilloscope_start(scope)
    hw.zorvan_hw_oscilloscope_stop(scope)
    return "ok" if started else "refused"


def main():
    hw = ctypes.CDLL(sys.argv[1])
    product_id = int(sys.argv[2])
    hw.zorvan_hw_device_get_name.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32]
    hw.zorvan_hw_oscilloscope_get_channel_count.restype = ctypes.c_uint16
    hw.zorvan_hw_init()
    item, scope = open_listed(hw, product_id)
    if not item:
        print("never listed")
        return
    if not scope:
        print("never opened")
        return
    name = ctypes.create_string_buffer(64)
    hw.zorvan_hw_device_get_name(scope, name, len(name))
    count = hw.zorvan_hw_oscilloscope_get_channel_count(scope)
    print(name.value.decode(), count)
    print("block", start_block(hw, scope, count))
    hw.zorvan_hw_object_close(scope)
    hw.zorvan_hw_object_close(item)
    hw.zorvan_hw_fini()


if __name__ == "__main__":
    main()
