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

from ctypes_listing import open_listed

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
    item, generator = open_listed(hw, product_id, "zorvan_hw_devicelistitem_open_generator")
    if not item:
        print("never listed")
        return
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
