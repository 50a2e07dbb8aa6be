#!/usr/bin/python3
"""Drives KXA units through the built library with ctypes, as an outside
program does: for each serial given, one triggered block at the resolution
given, printing "serial resolution count" and then the raw samples of both
channels as hex; for the first unit a 1 kHz sine on the generator first,
and after its block a stream, printing "stream A B": whether the generator
was controllable while the stream ran (A) and after its stop (B).
Prints "fault ..." lines for anything that went wrong.

Usage: kxa_ctypes_check.py LIBRARY SERIAL:RESOLUTION ..."""
import ctypes
import sys
import time

lib = ctypes.CDLL(sys.argv[1])
u8, u16, u32, u64, f64, b = (ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64,
                             ctypes.c_double, ctypes.c_bool)
DECLARATIONS = {
    "init": (None, []),
    "fini": (None, []),
    "get_last_status": (ctypes.c_int32, []),
    "devicelist_update": (None, []),
    "devicelist_get_item_by_serial_number": (u32, [u32]),
    "devicelistitem_open_oscilloscope": (u32, [u32]),
    "devicelistitem_open_generator": (u32, [u32]),
    "object_close": (None, [u32]),
    "oscilloscope_set_measure_mode": (u32, [u32, u32]),
    "oscilloscope_set_resolution": (u8, [u32, u8]),
    "oscilloscope_set_sample_rate": (f64, [u32, f64]),
    "oscilloscope_set_record_length": (u64, [u32, u64]),
    "oscilloscope_set_pre_sample_ratio": (f64, [u32, f64]),
    "oscilloscope_trigger_set_timeout": (f64, [u32, f64]),
    "oscilloscope_start": (b, [u32]),
    "oscilloscope_stop": (b, [u32]),
    "oscilloscope_is_data_ready": (b, [u32]),
    "oscilloscope_get_data_raw_2ch": (u64, [u32, ctypes.c_void_p, ctypes.c_void_p, u64, u64]),
    "oscilloscope_channel_set_enabled": (b, [u32, u16, b]),
    "generator_set_signal_type": (u32, [u32, u32]),
    "generator_set_frequency": (f64, [u32, f64]),
    "generator_set_amplitude": (f64, [u32, f64]),
    "generator_set_symmetry": (f64, [u32, f64]),
    "generator_set_output_enable": (b, [u32, b]),
    "generator_is_controllable": (b, [u32]),
}
zorvan = {}
for name, (result, arguments) in DECLARATIONS.items():
    function = getattr(lib, "zorvan_hw_" + name)
    function.restype = result
    function.argtypes = arguments
    zorvan[name] = function


def call(name, *arguments):
    result = zorvan[name](*arguments)
    status = zorvan["get_last_status"]()
    if status < 0:
        print(f"fault {name}{arguments} left status {status}")
    return result


STREAM_MODE = 1
BLOCK_MODE = 2
SINE = 1
LENGTH = 1000


def settles(predicate, seconds=10):
    deadline = time.monotonic() + seconds
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.01)
    return predicate()


def stream_takes_control(scope, generator):
    """The generator's control while a stream runs and after its stop."""
    controllable = lambda: zorvan["generator_is_controllable"](generator)
    call("oscilloscope_set_measure_mode", scope, STREAM_MODE)
    call("oscilloscope_set_sample_rate", scope, 1e5)
    call("oscilloscope_set_record_length", scope, 1024)
    if not call("oscilloscope_start", scope):
        print("fault: no stream start")
    during = not settles(lambda: not controllable())
    if not call("oscilloscope_stop", scope):
        print("fault: no stream stop")
    after = settles(controllable)
    print("stream", int(during), int(after))


def measure(serial, resolution, with_generator):
    item = call("devicelist_get_item_by_serial_number", serial)
    scope = call("devicelistitem_open_oscilloscope", item)
    generator = call("devicelistitem_open_generator", item) if with_generator else 0
    call("object_close", item)
    if scope == 0:
        print(f"fault {serial}: no oscilloscope")
        return
    if generator:
        call("generator_set_signal_type", generator, SINE)
        call("generator_set_symmetry", generator, 0.5)
        call("generator_set_frequency", generator, 1000.0)
        call("generator_set_amplitude", generator, 1.0)
        call("generator_set_output_enable", generator, True)
    call("oscilloscope_set_measure_mode", scope, BLOCK_MODE)
    call("oscilloscope_set_resolution", scope, resolution)
    call("oscilloscope_set_sample_rate", scope, 1e6)
    call("oscilloscope_set_record_length", scope, LENGTH)
    call("oscilloscope_set_pre_sample_ratio", scope, 0.25)
    call("oscilloscope_trigger_set_timeout", scope, 1.0)
    for ch in range(2):
        call("oscilloscope_channel_set_enabled", scope, ch, True)
    if not call("oscilloscope_start", scope):
        print(f"fault {serial}: no start")
    deadline = time.monotonic() + 10
    while not zorvan["oscilloscope_is_data_ready"](scope) and time.monotonic() < deadline:
        time.sleep(0.01)
    width = 1 if resolution == 8 else 2
    a = ctypes.create_string_buffer(LENGTH * width)
    c = ctypes.create_string_buffer(LENGTH * width)
    count = call("oscilloscope_get_data_raw_2ch", scope, a, c, 0, LENGTH)
    print(serial, resolution, count)
    print(a.raw[:count * width].hex())
    print(c.raw[:count * width].hex())
    if generator:
        stream_takes_control(scope, generator)
        call("object_close", generator)
    call("object_close", scope)


def main():
    call("init")
    call("devicelist_update")
    for index, unit in enumerate(sys.argv[2:]):
        serial, resolution = (int(v) for v in unit.split(":"))
        measure(serial, resolution, index == 0)
    call("fini")


if __name__ == "__main__":
    main()
