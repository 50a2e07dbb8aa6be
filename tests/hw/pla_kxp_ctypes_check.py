#!/usr/bin/python3
"""Drives a PLA and a KXP through the built library with ctypes, as an
outside program does. Prints per instrument "name modes" and then:
for the PLA a triggered block's raw samples and the raw samples of
STREAM_RECORDS stream records, as hex lines; for the KXP a software-
triggered block's raw samples in block mode. Prints "fault ..." lines for
anything that went wrong.

Usage: pla_kxp_ctypes_check.py LIBRARY STREAM_RECORDS STREAM_LENGTH"""
import ctypes
import sys
import time

lib = ctypes.CDLL(sys.argv[1])
u16, u32, u64, f64, b = ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_double, ctypes.c_bool
DECLARATIONS = {
    "init": (None, []),
    "fini": (None, []),
    "get_last_status": (ctypes.c_int32, []),
    "devicelist_update": (None, []),
    "devicelist_get_count": (u32, []),
    "devicelist_get_item_by_index": (u32, [u32]),
    "devicelistitem_get_product_id": (u32, [u32]),
    "devicelistitem_get_name": (u32, [u32, ctypes.c_char_p, u32]),
    "devicelistitem_open_oscilloscope": (u32, [u32]),
    "object_close": (None, [u32]),
    "oscilloscope_get_measure_modes": (u32, [u32]),
    "oscilloscope_set_measure_mode": (u32, [u32, u32]),
    "oscilloscope_set_sample_rate": (f64, [u32, f64]),
    "oscilloscope_set_record_length": (u64, [u32, u64]),
    "oscilloscope_set_pre_sample_ratio": (f64, [u32, f64]),
    "oscilloscope_start": (b, [u32]),
    "oscilloscope_stop": (b, [u32]),
    "oscilloscope_is_data_ready": (b, [u32]),
    "oscilloscope_get_data_raw_1ch": (u64, [u32, ctypes.c_void_p, u64, u64]),
    "oscilloscope_channel_set_enabled": (b, [u32, u16, b]),
    "oscilloscope_channel_set_range": (f64, [u32, u16, f64]),
    "oscilloscope_channel_trigger_set_enabled": (b, [u32, u16, b]),
    "oscilloscope_channel_trigger_set_kind": (u64, [u32, u16, u64]),
    "oscilloscope_channel_trigger_set_level": (f64, [u32, u16, u32, f64]),
    "oscilloscope_channel_trigger_set_hysteresis": (f64, [u32, u16, u32, f64]),
}
zorvan = {}
for name, (result, arguments) in DECLARATIONS.items():
    function = getattr(lib, "zorvan_hw_" + name)
    function.restype = result
    function.argtypes = arguments
    zorvan[name] = function

STREAM, BLOCK = 1, 2


def call(name, *arguments):
    result = zorvan[name](*arguments)
    status = zorvan["get_last_status"]()
    if status < 0:
        print(f"fault {name}{arguments} left status {status}")
    return result


def ready(scope):
    deadline = time.monotonic() + 20
    while not zorvan["oscilloscope_is_data_ready"](scope):
        if time.monotonic() > deadline:
            print("fault no data")
            return False
        time.sleep(0.002)
    return True


def raw(scope, length):
    buffer = ctypes.create_string_buffer(length * 2)
    count = call("oscilloscope_get_data_raw_1ch", scope, buffer, 0, length)
    return buffer.raw[:count * 2].hex()


def pla(scope, records, length):
    call("oscilloscope_set_measure_mode", scope, BLOCK)
    call("oscilloscope_set_sample_rate", scope, 1e6)
    call("oscilloscope_set_record_length", scope, 1000)
    call("oscilloscope_set_pre_sample_ratio", scope, 0)
    call("oscilloscope_channel_set_enabled", scope, 0, True)
    call("oscilloscope_start", scope)
    if ready(scope):
        print(raw(scope, 1000))
    call("oscilloscope_set_measure_mode", scope, STREAM)
    call("oscilloscope_set_record_length", scope, length)
    call("oscilloscope_start", scope)
    for _ in range(records):
        if not ready(scope):
            break
        print(raw(scope, length))
    call("oscilloscope_stop", scope)


def kxp(scope):
    call("oscilloscope_set_measure_mode", scope, BLOCK)
    call("oscilloscope_set_sample_rate", scope, 250000.0)
    call("oscilloscope_set_record_length", scope, 1000)
    call("oscilloscope_set_pre_sample_ratio", scope, 0)
    call("oscilloscope_channel_set_range", scope, 0, 20.0)
    call("oscilloscope_channel_trigger_set_enabled", scope, 0, True)
    call("oscilloscope_channel_trigger_set_kind", scope, 0, 1)
    call("oscilloscope_channel_trigger_set_level", scope, 0, 0, 0.5)
    call("oscilloscope_channel_trigger_set_hysteresis", scope, 0, 0, 0.05)
    call("oscilloscope_start", scope)
    if ready(scope):
        print(raw(scope, 1000))


def main():
    records, length = int(sys.argv[2]), int(sys.argv[3])
    call("init")
    # The library's own start may already be loading a cold unit's firmware;
    # an update that meets it between its two personas does not list it.
    deadline = time.monotonic() + 60
    call("devicelist_update")
    while call("devicelist_get_count") < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
        call("devicelist_update")
    items = [call("devicelist_get_item_by_index", i) for i in range(call("devicelist_get_count"))]
    items.sort(key=lambda item: zorvan["devicelistitem_get_product_id"](item))
    for item in items:
        name = ctypes.create_string_buffer(64)
        call("devicelistitem_get_name", item, name, 64)
        scope = call("devicelistitem_open_oscilloscope", item)
        if scope == 0:
            print(f"fault {name.value.decode()}: no oscilloscope")
            continue
        print(name.value.decode(), call("oscilloscope_get_measure_modes", scope))
        if call("devicelistitem_get_product_id", item) == 18:
            pla(scope, records, length)
        else:
            kxp(scope)
        call("object_close", scope)
        call("object_close", item)
    call("fini")


if __name__ == "__main__":
    main()
