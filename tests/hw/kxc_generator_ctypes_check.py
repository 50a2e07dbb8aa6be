#!/usr/bin/python3
"""Drives the generator of a simulated KXC through libzorvan-hw with ctypes,
as an outside program does: opens the generator, plays a 1 kHz sine of 1 V
(output on, started) and prints its status, then asks for a NaN frequency
and prints the status that answered it and the frequency that stayed.

Usage: kxc_generator_ctypes_check.py LIBRARY PRODUCT_ID"""
import ctypes
import math
import sys
import time

SINE = 1


def main():
    hw = ctypes.CDLL(sys.argv[1])
    product_id = int(sys.argv[2])
    hw.zorvan_hw_generator_set_frequency.restype = ctypes.c_double
    hw.zorvan_hw_generator_set_frequency.argtypes = [ctypes.c_uint32, ctypes.c_double]
    hw.zorvan_hw_generator_get_frequency.restype = ctypes.c_double
    hw.zorvan_hw_generator_set_amplitude.restype = ctypes.c_double
    hw.zorvan_hw_generator_set_amplitude.argtypes = [ctypes.c_uint32, ctypes.c_double]
    hw.zorvan_hw_generator_set_output_enable.restype = ctypes.c_bool
    hw.zorvan_hw_generator_set_output_enable.argtypes = [ctypes.c_uint32, ctypes.c_bool]
    hw.zorvan_hw_generator_start.restype = ctypes.c_bool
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
    generator = 0
    while not generator and time.monotonic() < deadline:
        generator = hw.zorvan_hw_devicelistitem_open_generator(item)
        if not generator:
            time.sleep(0.05)
    if not generator:
        print("never opened")
        return
    hw.zorvan_hw_generator_set_signal_type(generator, SINE)
    hw.zorvan_hw_generator_set_frequency(generator, 1000.0)
    hw.zorvan_hw_generator_set_amplitude(generator, 1.0)
    on = hw.zorvan_hw_generator_set_output_enable(generator, True)
    started = hw.zorvan_hw_generator_start(generator)
    print("on" if on else "off", "started" if started else "refused",
          "status", hw.zorvan_hw_generator_get_status(generator))
    hw.zorvan_hw_generator_set_frequency(generator, math.nan)
    refused = hw.zorvan_hw_get_last_status()
    print("nan", "refused" if refused != 0 else "taken",
          "frequency", hw.zorvan_hw_generator_get_frequency(generator))
    hw.zorvan_hw_object_close(generator)
    hw.zorvan_hw_object_close(item)
    hw.zorvan_hw_fini()


if __name__ == "__main__":
    main()
