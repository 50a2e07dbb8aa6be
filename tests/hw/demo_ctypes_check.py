#!/usr/bin/python3
"""Measures with demo instruments through the built library, as a Python
program with ctypes would, and judges the records with numpy.

For each model: one triggered block record of a sine on channel 0 and a
square on channel 1. Prints one line per fault and "measured" with the
product ids at the end.
Usage: demo_ctypes_check.py <libzorvan-hw.so>
"""

import ctypes
import sys
import threading

import numpy as np

lib = ctypes.CDLL(sys.argv[1])
u16, u32, u64, f64 = ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_double
EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, u32, u32)

# name: result, arguments
DECLARATIONS = {
    "init": (None, []),
    "fini": (None, []),
    "get_last_status": (ctypes.c_int32, []),
    "devicelist_create_demo_device": (u32, [u32]),
    "devicelist_get_item_by_serial_number": (u32, [u32]),
    "devicelistitem_open_oscilloscope": (u32, [u32]),
    "object_close": (None, [u32]),
    "object_set_event_callback": (None, [u32, EVENT_CALLBACK, ctypes.c_void_p]),
    "oscilloscope_get_channel_count": (u16, [u32]),
    "oscilloscope_set_measure_mode": (u32, [u32, u32]),
    "oscilloscope_set_sample_rate": (f64, [u32, f64]),
    "oscilloscope_set_record_length": (u64, [u32, u64]),
    "oscilloscope_set_pre_sample_ratio": (f64, [u32, f64]),
    "oscilloscope_has_presamples_valid": (ctypes.c_bool, [u32]),
    "oscilloscope_set_presamples_valid": (ctypes.c_bool, [u32, ctypes.c_bool]),
    "oscilloscope_get_valid_pre_sample_count": (u64, [u32]),
    "oscilloscope_get_resolution": (ctypes.c_uint8, [u32]),
    "oscilloscope_trigger_set_timeout": (f64, [u32, f64]),
    "oscilloscope_start": (ctypes.c_bool, [u32]),
    "oscilloscope_stop": (ctypes.c_bool, [u32]),
    "oscilloscope_is_triggered": (ctypes.c_bool, [u32]),
    "oscilloscope_is_timeout_triggered": (ctypes.c_bool, [u32]),
    "oscilloscope_get_data": (u64, [u32, ctypes.POINTER(ctypes.POINTER(ctypes.c_float)), u16,
                                    u64, u64]),
    "oscilloscope_channel_set_enabled": (ctypes.c_bool, [u32, u16, ctypes.c_bool]),
    "oscilloscope_channel_set_range": (f64, [u32, u16, f64]),
    "oscilloscope_channel_trigger_set_enabled": (ctypes.c_bool, [u32, u16, ctypes.c_bool]),
    "oscilloscope_channel_trigger_set_kind": (u64, [u32, u16, u64]),
    "oscilloscope_channel_trigger_set_level": (f64, [u32, u16, u32, f64]),
    "oscilloscope_channel_demo_set_signal": (u32, [u32, u32, u32]),
    "oscilloscope_channel_demo_set_frequency": (f64, [u32, u32, f64]),
    "oscilloscope_channel_demo_set_amplitude": (f64, [u32, u32, f64]),
    "oscilloscope_channel_demo_set_offset": (f64, [u32, u32, f64]),
    "oscilloscope_channel_demo_set_symmetry": (f64, [u32, u32, f64]),
    "oscilloscope_channel_demo_set_noise_enabled": (ctypes.c_bool, [u32, u32, ctypes.c_bool]),
}
zorvan = {}
for name, (result, arguments) in DECLARATIONS.items():
    function = getattr(lib, "zorvan_hw_" + name)
    function.restype = result
    function.argtypes = arguments
    zorvan[name] = function

faults = []


def call(name, *arguments):
    """Calls an export and notes a fault when it leaves an error status."""
    result = zorvan[name](*arguments)
    status = zorvan["get_last_status"]()
    if status < 0:
        faults.append(f"{name}{arguments} left status {status}")
    return result


BLOCK_MODE = 2
RISING_EDGE = 1
SINE, SQUARE = 1, 3
RATE = 1e6
LENGTH = 10_000
PRE = LENGTH // 2
RANGE = 8.0
# Sine: 100 periods in the record, a whole number, so its power falls in one bin.
SINE_FREQUENCY, SINE_AMPLITUDE, SINE_OFFSET = 10e3, 2.0, 0.5
SQUARE_FREQUENCY, SQUARE_AMPLITUDE, SQUARE_OFFSET, SQUARE_SYMMETRY = 2e3, 3.0, -1.0, 0.3
# A trigger level is a fraction of the range: the middle of the symmetric
# range is 0 V.
TRIGGER_LEVEL = 0.5
TRIGGER_VOLTS = -RANGE + TRIGGER_LEVEL * 2 * RANGE


def measure(product_id):
    serial = call("devicelist_create_demo_device", product_id)
    item = call("devicelist_get_item_by_serial_number", serial)
    scope = call("devicelistitem_open_oscilloscope", item)
    call("object_close", item)
    if scope == 0:
        faults.append(f"{product_id}: no oscilloscope")
        return

    call("oscilloscope_set_measure_mode", scope, BLOCK_MODE)
    rate = call("oscilloscope_set_sample_rate", scope, RATE)
    length = call("oscilloscope_set_record_length", scope, LENGTH)
    call("oscilloscope_set_pre_sample_ratio", scope, 0.5)
    # The whole record, also when the level comes before the pre-samples are
    # in, where the model can wait for them; else only the samples after the
    # start are valid.
    if call("oscilloscope_has_presamples_valid", scope):
        call("oscilloscope_set_presamples_valid", scope, True)
    call("oscilloscope_trigger_set_timeout", scope, -1.0)
    if rate != RATE or length != LENGTH:
        faults.append(f"{product_id}: rate {rate}, length {length}")
    channels = call("oscilloscope_get_channel_count", scope)
    for ch in range(channels):
        call("oscilloscope_channel_set_enabled", scope, ch, ch < 2)
        call("oscilloscope_channel_trigger_set_enabled", scope, ch, False)
    ranges = [call("oscilloscope_channel_set_range", scope, ch, RANGE) for ch in range(2)]
    if ranges != [RANGE, RANGE]:
        faults.append(f"{product_id}: ranges {ranges}")

    for ch, (signal, frequency, amplitude, offset) in enumerate(
            [(SINE, SINE_FREQUENCY, SINE_AMPLITUDE, SINE_OFFSET),
             (SQUARE, SQUARE_FREQUENCY, SQUARE_AMPLITUDE, SQUARE_OFFSET)]):
        call("oscilloscope_channel_demo_set_signal", scope, ch, signal)
        call("oscilloscope_channel_demo_set_frequency", scope, ch, frequency)
        call("oscilloscope_channel_demo_set_amplitude", scope, ch, amplitude)
        call("oscilloscope_channel_demo_set_offset", scope, ch, offset)
        call("oscilloscope_channel_demo_set_noise_enabled", scope, ch, False)
    call("oscilloscope_channel_demo_set_symmetry", scope, 1, SQUARE_SYMMETRY)

    call("oscilloscope_channel_trigger_set_enabled", scope, 0, True)
    call("oscilloscope_channel_trigger_set_kind", scope, 0, RISING_EDGE)
    call("oscilloscope_channel_trigger_set_level", scope, 0, 0, TRIGGER_LEVEL)

    events = []
    ready = threading.Event()

    # Runs on the library's event thread.
    def on_event(data, event, value):
        events.append(event)
        if event == 2:
            ready.set()

    callback = EVENT_CALLBACK(on_event)
    call("object_set_event_callback", scope, callback, None)
    call("oscilloscope_start", scope)
    if not ready.wait(60):
        faults.append(f"{product_id}: no data ready, events {events}")
        call("oscilloscope_stop", scope)
        call("object_close", scope)
        return
    if events[:2] != [5, 2]:
        faults.append(f"{product_id}: events {events}")
    if not call("oscilloscope_is_triggered", scope) or \
            call("oscilloscope_is_timeout_triggered", scope):
        faults.append(f"{product_id}: not triggered by the level")

    buffers = [(ctypes.c_float * LENGTH)() for _ in range(2)]
    pointers = (ctypes.POINTER(ctypes.c_float) * 2)(
        *[ctypes.cast(b, ctypes.POINTER(ctypes.c_float)) for b in buffers])
    read = call("oscilloscope_get_data", scope, pointers, 2, 0, LENGTH)
    valid = call("oscilloscope_get_valid_pre_sample_count", scope)
    if read != LENGTH or valid > PRE:
        faults.append(f"{product_id}: read {read}, {valid} valid pre-samples")
    first = PRE - valid
    sine, square = (np.frombuffer(b, dtype=np.float32)[first:].astype(np.float64)
                    for b in buffers)

    # One code of the record's resolution over the full span of the range.
    lsb = 2 * RANGE / 2 ** call("oscilloscope_get_resolution", scope)
    spectrum = np.abs(np.fft.rfft(sine - sine.mean()))
    bin_width = RATE / len(sine)
    peak = np.argmax(spectrum) * bin_width
    if abs(peak - SINE_FREQUENCY) > bin_width:
        faults.append(f"{product_id}: sine peaks at {peak} Hz")
    for name, value, expected in [("min", sine.min(), SINE_OFFSET - SINE_AMPLITUDE),
                                  ("max", sine.max(), SINE_OFFSET + SINE_AMPLITUDE)]:
        if abs(value - expected) > 2 * lsb:
            faults.append(f"{product_id}: sine {name} {value}, not {expected} within {2 * lsb}")
    # The trigger sample is the first at or above the level; without a valid
    # sample before it, it lies within one step above the level, rising.
    at = valid
    step = np.max(np.abs(np.diff(sine)))
    if valid > 0:
        crossed = sine[at - 1] < TRIGGER_VOLTS <= sine[at]
    else:
        crossed = TRIGGER_VOLTS <= sine[at] <= TRIGGER_VOLTS + step and sine[at + 1] > sine[at]
    if not crossed:
        faults.append(f"{product_id}: level not crossed at {PRE}: {sine[max(at - 2, 0):at + 2]}")
    # Over whole periods only.
    period = round(RATE / SQUARE_FREQUENCY)
    whole = square[len(square) % period:]
    duty = np.mean(whole > SQUARE_OFFSET)
    if abs(duty - SQUARE_SYMMETRY) > 1.5 / period:
        faults.append(f"{product_id}: square duty {duty}")

    call("object_close", scope)


lib.zorvan_hw_init()
product_ids = [24, 13]  # KXF, KXA
for product_id in product_ids:
    measure(product_id)
lib.zorvan_hw_fini()
for fault in faults:
    print(fault)
print("measured", *product_ids)
