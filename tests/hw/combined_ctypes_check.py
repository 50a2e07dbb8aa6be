#!/usr/bin/python3
"""Combines a KXA and a KXB through libzorvan-hw with ctypes, as an outside
program does: waits until both are listed, opens both scopes, creates and
opens the combined scope from their handles, measures one block of 1000
samples at the given rate without pre-samples and prints the channel count,
the samples read, whether every channel holds the same raw samples, and the
first raw sample.

Usage: combined_ctypes_check.py LIBRARY SERIAL SERIAL RATE"""
import ctypes
import sys
import time

RECORD_LENGTH = 1000


def main():
    hw = ctypes.CDLL(sys.argv[1])
    serials = [int(sys.argv[2]), int(sys.argv[3])]
    rate = float(sys.argv[4])
    hw.zorvan_hw_oscilloscope_set_sample_rate.restype = ctypes.c_double
    hw.zorvan_hw_oscilloscope_set_sample_rate.argtypes = [ctypes.c_uint32, ctypes.c_double]
    hw.zorvan_hw_oscilloscope_set_record_length.restype = ctypes.c_uint64
    hw.zorvan_hw_oscilloscope_set_record_length.argtypes = [ctypes.c_uint32, ctypes.c_uint64]
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio.restype = ctypes.c_double
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio.argtypes = [ctypes.c_uint32, ctypes.c_double]
    hw.zorvan_hw_oscilloscope_start.restype = ctypes.c_bool
    hw.zorvan_hw_oscilloscope_is_data_ready.restype = ctypes.c_bool
    hw.zorvan_hw_oscilloscope_get_channel_count.restype = ctypes.c_uint16
    hw.zorvan_hw_oscilloscope_get_data_raw.restype = ctypes.c_uint64
    hw.zorvan_hw_oscilloscope_get_data_raw.argtypes = [
        ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint16, ctypes.c_uint64,
        ctypes.c_uint64]
    hw.zorvan_hw_devicelist_create_and_open_combined_device.argtypes = [
        ctypes.POINTER(ctypes.c_uint32), ctypes.c_uint32]

    hw.zorvan_hw_init()
    deadline = time.monotonic() + 60
    hw.zorvan_hw_devicelist_update()
    while hw.zorvan_hw_devicelist_get_count() < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
        hw.zorvan_hw_devicelist_update()
    scopes = (ctypes.c_uint32 * 2)()
    for i, serial in enumerate(serials):
        item = hw.zorvan_hw_devicelist_get_item_by_serial_number(serial)
        scopes[i] = hw.zorvan_hw_devicelistitem_open_oscilloscope(item)
        hw.zorvan_hw_object_close(item)
    combined = hw.zorvan_hw_devicelist_create_and_open_combined_device(scopes, 2)
    print("combined", 1 if combined else 0)
    if not combined:
        hw.zorvan_hw_fini()
        return
    hw.zorvan_hw_oscilloscope_set_sample_rate(combined, rate)
    hw.zorvan_hw_oscilloscope_set_record_length(combined, RECORD_LENGTH)
    hw.zorvan_hw_oscilloscope_set_pre_sample_ratio(combined, 0.0)
    started = hw.zorvan_hw_oscilloscope_start(combined)
    deadline = time.monotonic() + 30
    while started and not hw.zorvan_hw_oscilloscope_is_data_ready(combined) \
            and time.monotonic() < deadline:
        time.sleep(0.005)
    channels = hw.zorvan_hw_oscilloscope_get_channel_count(combined)
    buffers = [(ctypes.c_uint16 * RECORD_LENGTH)() for _ in range(channels)]
    pointers = (ctypes.c_void_p * channels)(*[ctypes.addressof(b) for b in buffers])
    read = hw.zorvan_hw_oscilloscope_get_data_raw(combined, pointers, channels, 0, RECORD_LENGTH)
    aligned = all(list(b) == list(buffers[0]) for b in buffers)
    print(channels, read, "aligned" if aligned else "misaligned", buffers[0][0])
    hw.zorvan_hw_object_close(combined)
    hw.zorvan_hw_fini()


if __name__ == "__main__":
    main()
