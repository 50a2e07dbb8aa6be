#!/usr/bin/python3
"""Lists the USB instruments through libzorvan-hw with ctypes, as an outside
program does, and prints each one's product id and name.

Usage: usb_python_child_check.py LIBRARY"""
import ctypes
import sys


def main():
    hw = ctypes.CDLL(sys.argv[1])
    hw.zorvan_hw_devicelistitem_get_name.argtypes = [ctypes.c_uint32, ctypes.c_char_p,
                                                    ctypes.c_uint32]
    hw.zorvan_hw_init()
    hw.zorvan_hw_devicelist_update()
    for index in range(hw.zorvan_hw_devicelist_get_count()):
        item = hw.zorvan_hw_devicelist_get_item_by_index(index)
        name = ctypes.create_string_buffer(64)
        hw.zorvan_hw_devicelistitem_get_name(item, name, len(name))
        print(hw.zorvan_hw_devicelistitem_get_product_id(item), name.value.decode())
        hw.zorvan_hw_object_close(item)
    hw.zorvan_hw_fini()


if __name__ == "__main__":
    main()
