#!/usr/bin/python3
"""Drives a simulated KXB-family unit through libzorvan-hw with ctypes, as an
outside program does: waits until the cold controller has taken its
firmware and come back, opens the oscilloscope and prints what it is, then
runs a LinkTest on channels 1 and 3 and prints the verdicts.

Usage: kxb_ctypes_check.py LIBRARY PRODUCT_ID"""
import ctypes
import sys
import time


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
    item = 0
    deadline = time.monotonic() + 30
    while not item and time.monotonic() < deadline:
        hw.zorvan_hw_devicelist_update()
        for index in range(hw.zorvan_hw_devicelist_get_count()):
            candidate = hw.zorvan_hw_devicelist_get_item_by_index(index)
            if hw.zorvan_hw_devicelistitem_get_product_id(candidate) == product_id:
                item = candidate
        if not item:
            time.sleep(0.05)
    if not item:
        print("never listed")
        return
    scope = 0
    while not scope and time.monotonic() < deadline:
        scope = hw.zorvan_hw_devicelistitem_open_oscilloscope(item)
        if not scope:
            time.sleep(0.05)
    if not scope:
        print("never opened")
        return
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
    hw.zorvan_hw_object_close(scope)
    hw.zorvan_hw_object_close(item)
    hw.zorvan_hw_fini()


if __name__ == "__main__":
    main()
