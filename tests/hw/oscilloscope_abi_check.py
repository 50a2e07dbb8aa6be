#!/usr/bin/python3
"""Checks the oscilloscope and instrument-server exports of the built library
from the outside.

Every export is declared here, from these tables alone, with its argument
and result types; each must exist, answer LIBRARY_NOT_INITIALIZED with its
default before the library is initialised, and INVALID_HANDLE with its
default for handle 0 (the list functions, which take no handle, only the
former). Prints one line per fault and "checked N" at the end.
Usage: oscilloscope_abi_check.py <libzorvan-hw.so>
"""

import ctypes
import sys

C = {
    "b": ctypes.c_bool, "u8": ctypes.c_uint8, "u16": ctypes.c_uint16,
    "u32": ctypes.c_uint32, "u64": ctypes.c_uint64, "i64": ctypes.c_int64,
    "f64": ctypes.c_double,
    "pf64": ctypes.POINTER(ctypes.c_double), "pb": ctypes.POINTER(ctypes.c_bool),
    "pu8": ctypes.POINTER(ctypes.c_uint8), "pi8": ctypes.POINTER(ctypes.c_int8),
    "pi64": ctypes.POINTER(ctypes.c_int64),
    "ppf32": ctypes.POINTER(ctypes.POINTER(ctypes.c_float)),
    "ppv": ctypes.POINTER(ctypes.c_void_p),
    "pf32": ctypes.POINTER(ctypes.c_float), "pv": ctypes.c_void_p,
}

# name (after zorvan_hw_oscilloscope_), result ("-" for none), arguments.
TABLE = """
start b u32
stop b u32
force_trigger b u32
is_data_ready b u32
is_data_overflow b u32
is_running b u32
is_triggered b u32
is_timeout_triggered b u32
is_force_triggered b u32
get_measure_modes u32 u32
get_measure_mode u32 u32
set_measure_mode u32 u32 u32
get_auto_resolution_modes u32 u32
get_auto_resolution_mode u32 u32
set_auto_resolution_mode u32 u32 u32
get_resolutions u32 u32 pu8 u32
get_resolution u8 u32
set_resolution u8 u32 u8
is_resolution_enhanced b u32
is_resolution_enhanced_ex b u32 u8
get_pre_sample_ratio f64 u32
set_pre_sample_ratio f64 u32 f64
get_record_length_max u64 u32
get_record_length_max_ex u64 u32 u32 u8
get_record_length u64 u32
set_record_length u64 u32 u64
verify_record_length u64 u32 u64
verify_record_length_ex u64 u32 u64 u32 u8 pb u16
get_sample_rate_max f64 u32
get_sample_rate f64 u32
set_sample_rate f64 u32 f64
verify_sample_rate f64 u32 f64
verify_sample_rate_ex f64 u32 f64 u32 u8 pb u16
verify_sample_rates_ex - u32 pf64 u32 u32 u32 u8 pb u16
get_segment_count_max u32 u32
get_segment_count_max_ex u32 u32 u32
get_segment_count u32 u32
set_segment_count u32 u32 u32
verify_segment_count u32 u32 u32
verify_segment_count_ex u32 u32 u32 u32 u64 pb u16
has_trigger b u32
has_trigger_ex b u32 u32
trigger_get_timeout f64 u32
trigger_set_timeout f64 u32 f64
trigger_verify_timeout f64 u32 f64
trigger_verify_timeout_ex f64 u32 f64 u32 f64
trigger_has_delay b u32
trigger_has_delay_ex b u32 u32
trigger_get_delay_max f64 u32
trigger_get_delay_max_ex f64 u32 u32 f64
trigger_get_delay f64 u32
trigger_set_delay f64 u32 f64
trigger_verify_delay f64 u32 f64
trigger_verify_delay_ex f64 u32 f64 u32 f64
has_presamples_valid b u32
has_presamples_valid_ex b u32 u32
get_presamples_valid b u32
set_presamples_valid b u32 b
get_clock_sources u32 u32
get_clock_source u32 u32
set_clock_source u32 u32 u32
get_clock_source_frequencies u32 u32 pf64 u32
get_clock_source_frequencies_ex u32 u32 u32 pf64 u32
get_clock_source_frequency f64 u32
set_clock_source_frequency f64 u32 f64
get_clock_outputs u32 u32
get_clock_output u32 u32
set_clock_output u32 u32 u32
get_clock_output_frequencies u32 u32 pf64 u32
get_clock_output_frequencies_ex u32 u32 u32 pf64 u32
get_clock_output_frequency f64 u32
set_clock_output_frequency f64 u32 f64
has_linktest b u32
channel_has_linktest b u32 u16
is_linktest_completed b u32
start_linktest b u32
start_linktest_ex b u32 pb u16
get_linktest_data u16 u32 pi8 u16
get_data u64 u32 ppf32 u16 u64 u64
get_data_raw u64 u32 ppv u16 u64 u64
get_valid_pre_sample_count u64 u32
channel_is_range_max_reachable b u32 u16
channel_get_data_value_range - u32 u16 pf64 pf64
channel_get_data_value_max f64 u32 u16
channel_get_data_value_min f64 u32 u16
channel_get_data_raw_type u32 u32 u16
channel_get_data_raw_value_range - u32 u16 pi64 pi64 pi64
channel_get_data_raw_value_max i64 u32 u16
channel_get_data_raw_value_zero i64 u32 u16
channel_get_data_raw_value_min i64 u32 u16
get_channel_count u16 u32
channel_is_available b u32 u16
channel_is_available_ex b u32 u16 u32 u8 pb u16 f64
channel_get_auto_ranging b u32 u16
channel_get_connector_type u32 u32 u16
channel_get_couplings u64 u32 u16
channel_get_coupling u64 u32 u16
channel_get_enabled b u32 u16
channel_is_differential b u32 u16
channel_is_isolated b u32 u16
channel_get_impedance f64 u32 u16
channel_get_bandwidths u32 u32 u16 pf64 u32
channel_get_bandwidth f64 u32 u16
channel_get_ranges u32 u32 u16 pf64 u32
channel_get_ranges_ex u32 u32 u16 u64 pf64 u32
channel_get_range f64 u32 u16
channel_set_auto_ranging b u32 u16 b
channel_set_coupling u64 u32 u16 u64
channel_set_enabled b u32 u16 b
channel_set_bandwidth f64 u32 u16 f64
channel_set_range f64 u32 u16 f64
channel_has_earthlock b u32 u16
channel_get_earthlock_enabled b u32 u16
channel_set_earthlock_enabled b u32 u16 b
channel_get_earthlock_threshold_min f64 u32 u16
channel_get_earthlock_threshold_max f64 u32 u16
channel_get_earthlock_threshold f64 u32 u16
channel_set_earthlock_threshold f64 u32 u16 f64
channel_verify_earthlock_threshold f64 u32 u16 f64
channel_has_trigger b u32 u16
channel_has_trigger_ex b u32 u16 u32
channel_trigger_is_available b u32 u16
channel_trigger_is_available_ex b u32 u16 u32 u8 pb pb u16 f64
channel_trigger_is_triggered b u32 u16
channel_trigger_get_enabled b u32 u16
channel_trigger_set_enabled b u32 u16 b
channel_trigger_get_kinds u64 u32 u16
channel_trigger_get_kinds_ex u64 u32 u16 u32
channel_trigger_get_kind u64 u32 u16
channel_trigger_set_kind u64 u32 u16 u64
channel_trigger_get_level_modes u32 u32 u16
channel_trigger_get_level_mode u32 u32 u16
channel_trigger_set_level_mode u32 u32 u16 u32
channel_trigger_get_level_count u32 u32 u16
channel_trigger_get_level f64 u32 u16 u32
channel_trigger_set_level f64 u32 u16 u32 f64
channel_trigger_get_hysteresis_count u32 u32 u16
channel_trigger_get_hysteresis f64 u32 u16 u32
channel_trigger_set_hysteresis f64 u32 u16 u32 f64
channel_trigger_get_conditions u32 u32 u16
channel_trigger_get_conditions_ex u32 u32 u16 u32 u64
channel_trigger_get_condition u32 u32 u16
channel_trigger_set_condition u32 u32 u16 u32
channel_trigger_get_time_count u32 u32 u16
channel_trigger_get_time f64 u32 u16 u32
channel_trigger_set_time f64 u32 u16 u32 f64
channel_trigger_verify_time f64 u32 u16 u32 f64
channel_trigger_verify_time_ex f64 u32 u16 u32 u32 u64 u32 f64 f64
"""

# Full names after zorvan_hw_: functions of a server or network-item handle.
SERVER_TABLE = """
server_connect u8 u32 u8
server_disconnect u8 u32 u8
server_remove u8 u32 u8
server_get_status u32 u32
server_get_last_error u32 u32
server_get_url u32 u32 pv u32
server_get_id u32 u32 pv u32
server_get_ip_address u32 u32 pv u32
server_get_ip_port u16 u32
server_get_name u32 u32 pv u32
server_get_description u32 u32 pv u32
server_get_version u32 u32 pv u32
devicelistitem_has_server b u32
devicelistitem_get_server u32 u32
devicelistitem_get_ip_address u32 u32 pv u32
devicelistitem_get_ip_port u16 u32
"""

# Full names after zorvan_hw_: the server list, checked before init only.
SERVER_LIST_TABLE = """
network_get_auto_detect_enabled u8
network_set_auto_detect_enabled u8 u8
network_servers_add u8 pv u32 pv
network_servers_remove u8 pv u32 u8
network_servers_get_count u32
network_servers_get_by_index u32 u32
network_servers_get_by_url u32 pv u32
network_servers_set_callback_added - pv pv
"""

LIBRARY_NOT_INITIALIZED = -25
INVALID_HANDLE = -3


def exports():
    rows = [line.split() for line in TABLE.strip().splitlines()]
    # The forms with one buffer per channel: N pointers, start, length.
    for n in range(1, 9):
        rows.append([f"get_data_{n}ch", "u64", "u32"] + ["pf32"] * n + ["u64", "u64"])
        rows.append([f"get_data_raw_{n}ch", "u64", "u32"] + ["pv"] * n + ["u64", "u64"])
    prefixed = [["zorvan_hw_oscilloscope_" + row[0]] + row[1:] for row in rows]
    for table, handles in ((SERVER_TABLE, True), (SERVER_LIST_TABLE, False)):
        prefixed += [["zorvan_hw_" + row[0]] + row[1:]
                     for row in (line.split() for line in table.strip().splitlines())]
        if not handles:
            HANDLELESS.update("zorvan_hw_" + line.split()[0]
                              for line in table.strip().splitlines())
    return prefixed


HANDLELESS = set()


def main():
    lib = ctypes.CDLL(sys.argv[1])
    lib.zorvan_hw_get_last_status.restype = ctypes.c_int32
    lib.zorvan_hw_get_last_status.argtypes = []
    faults = []
    rows = exports()
    functions = []
    for name, result, *arguments in rows:
        full = name
        try:
            function = getattr(lib, full)
        except AttributeError:
            faults.append(f"{full}: missing")
            continue
        function.restype = None if result == "-" else C[result]
        function.argtypes = [C[a] for a in arguments]
        # Handle 0 first; every further value is zero or null.
        call_arguments = [None if a.startswith("p") else 0 for a in arguments]
        functions.append((full, result, function, call_arguments))

    def check(expected_status, when):
        for full, result, function, call_arguments in functions:
            if expected_status == INVALID_HANDLE and full in HANDLELESS:
                continue
            answer = function(*call_arguments)
            status = lib.zorvan_hw_get_last_status()
            if status != expected_status:
                faults.append(f"{full} {when}: status {status}")
            if result != "-" and answer not in (0, False):
                faults.append(f"{full} {when}: returned {answer!r}")

    check(LIBRARY_NOT_INITIALIZED, "before init")
    lib.zorvan_hw_init()
    check(INVALID_HANDLE, "with handle 0")
    lib.zorvan_hw_fini()
    for fault in faults:
        print(fault)
    print(f"checked {len(functions)}")


main()
