#!/usr/bin/python3
"""Drives a simulated KXB-family unit through libzorvan-hw with ctypes, as an
outside program does: waits until the cold controller has taken its
firmware and come back, opens the oscilloscope and prints what it is, then
runs a LinkTest on channels 1 and 3 and prints the verdicts, and two
triggered blocks of all four channels at 16 bits on the 80 V range whose raw
samples it checks against the unit's self-numbering memory: one without
pre-samples, and one whose trigger came before the memory held all the
pre-samples asked for, where every sample the memory holds must arrive.

Usage: kxb_ctypes_check.py LIBRARY PRODUCT_ID"""
import ctypes
import sys
import time

from ctypes_listing import open_listed
from fx2_block_window import half_away, valid_pre_samples, window


BLOCK_MODE = 2
TRIGGER_ADDRESS = 1000
PRE_SAMPLE_MARGIN = 7


def expected_sample(channel, address):
    """The unit's memory (channel * 0x1000 + 7 * address), clipped to the
    channel's raw limits on the 80 V range at 16 bits: the builder's gain
    word 1000 * channel + 700 * 8 as a gain about 32768."""
    gain = int(32768 / ((1000 * channel + 5600) / 65536 + 1) + 0.5)
    low, high = max(32768 - gain, 0), min(32768 + gain, 65535)
    return min(max((channel * 0x1000 + 7 * address) & 0xFFFF, low), high)


def block(hw, scope, count, deadline, length, ratio):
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
    hw.zorvan_hw_oscilloscope_is_data_ready.restype = ctypes.c_bool
    hw.zorvan_hw_oscilloscope_start.restype = ctypes.c_bool
    hw.zorvan_hw_oscilloscope_get_data_raw.restype = ctypes.c_uint64
    hw.zorvan_hw_oscilloscope_get_data_raw.argtypes = [
        ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint16, ctypes.c_uint64,
        ctypes.c_uint64]
    hw.zorvan_hw_oscilloscope_set_measure_mode(scope, BLOCK_MODE)
    hw.zorvan_hw_oscilloscope_set_resolution(scope, 16)
    hw.zorvan_hw_oscilloscope_set_sample_rate(scope, 1e5)
    hw.zorvan_hw_oscilloscope_set_record_length(scope, length)
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, ratio)
    hw.zorvan_hw_oscilloscope_trigger_set_timeout(scope, 1.0)
    for channel in range(count):
        hw.zorvan_hw_oscilloscope_channel_set_enabled(scope, channel, True)
        hw.zorvan_hw_oscilloscope_channel_set_range(scope, channel, 80.0)
    if not hw.zorvan_hw_oscilloscope_start(scope):
        return "refused"
    while not hw.zorvan_hw_oscilloscope_is_data_ready(scope):
        if time.monotonic() > deadline:
            return "no data"
        time.sleep(0.01)
    buffers = [(ctypes.c_uint16 * length)() for _ in range(count)]
    pointers = (ctypes.c_void_p * count)(*[ctypes.cast(b, ctypes.c_void_p) for b in buffers])
    read = hw.zorvan_hw_oscilloscope_get_data_raw(scope, pointers, count, 0, length)
    if read != length:
        return f"read {read}"
    hw.zorvan_hw_oscilloscope_channel_get_data_raw_value_zero.restype = ctypes.c_int64
    pre = half_away(length * ratio)
    valid = valid_pre_samples(pre, 0, True, PRE_SAMPLE_MARGIN, TRIGGER_ADDRESS)
    for channel, samples in enumerate(buffers):
        zero = hw.zorvan_hw_oscilloscope_channel_get_data_raw_value_zero(scope, channel)
        expected = window(length, pre, valid, 0, length, zero,
                          lambda address, c=channel: expected_sample(c, address), TRIGGER_ADDRESS)
        for i, value in enumerate(samples):
            if value != expected[i]:
                return f"channel {channel} sample {i}: {value} != {expected[i]}"
    return "ok"


def main():
    hw = ctypes.CDLL(sys.argv[1])
    product_id = int(sys.argv[2])
    for name in ("zorvan_hw_devicelistitem_get_name", "zorvan_hw_device_get_name"):
        getattr(hw, name).argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32]
    hw.zorvan_hw_oscilloscope_channel_is_differential.restype = ctypes.c_bool
    hw.zorvan_hw_oscilloscope_start_linktest_ex.restype = ctypes.c_bool
    hw.zorvan_hw_oscilloscope_is_linktest_completed.restype = ctypes.c_bool
    hw.zorvan_hw_oscilloscope_get_channel_count.restype = ctypes.c_uint16
    hw.zorvan_hw_init()
    item, scope = open_listed(hw, product_id)
    if not item:
        print("never listed")
        return
    if not scope:
        print("never opened")
        return
    deadline = time.monotonic() + 30
    name = ctypes.create_string_buffer(64)
    hw.zorvan_hw_device_get_name(scope, name, len(name))
    count = hw.zorvan_hw_oscilloscope_get_channel_count(scope)
    differential = [hw.zorvan_hw_oscilloscope_channel_is_differential(scope, c) for c in range(count)]
    print(name.value.decode(), count, " ".join("D" if d else "S" for d in differential))

    enabled = (ctypes.c_bool * count)(*[c in (0, 2) for c in range(count)])
    if not hw.zorvan_hw_oscilloscope_start_linktest_ex(scope, enabled, count):
        print("linktest refused")
    while not hw.zorvan_hw_oscilloscope_is_linktest_completed(scope) and time.monotonic() < deadline:
        time.sleep(0.01)
    results = (ctypes.c_int8 * count)()
    hw.zorvan_hw_oscilloscope_get_linktest_data(scope, results, count)
    print("linktest", " ".join(str(r) for r in results))
    print("block", block(hw, scope, count, deadline, 1000, 0.0))
    print("early block", block(hw, scope, count, deadline, 2000, 0.75))
    hw.zorvan_hw_object_close(scope)
    hw.zorvan_hw_object_close(item)
    hw.zorvan_hw_fini()


if __name__ == "__main__":
    main()
