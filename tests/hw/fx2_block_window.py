"""Which samples a block read of an FX2 family oscilloscope hands back, worked
out on its own from the instrument's rules: the memory address of the
trigger sample, how many of the record's pre-samples the memory still holds,
and the window of the record the caller asks for.

A record of n samples with p pre-samples holds real samples at the indices
[p - valid, n); the pre-samples before them were never recorded and read as
the channel's raw zero. Indices past the record are not written at all."""


def valid_pre_samples(pre, limit, full, margin, address, offset=0):
    """The pre-samples the memory holds for a trigger at address: the
    trigger's distance from where the recording began, capped by what was
    asked for (and by the limit when the time-out did not wait for them)."""
    p = address + offset
    if not ((full and pre != 0) or (not full and limit != 0)):
        return 0
    e = p - pre - margin
    g = (e if e > margin else margin) & 0xFFFFFFFF
    valid = min(pre, max(p - g, 0))
    return valid if full else min(valid, limit)


def half_away(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


def window(record_length, pre, valid, start, count, zero, memory, trigger_address):
    """The samples a read of count samples from start gives, index by index:
    memory(address) where the record holds a real sample, zero for a
    pre-sample the memory never held, None where nothing is written."""
    out = []
    for index in range(start, start + count):
        if index >= record_length:
            out.append(None)
        elif index < pre - valid:
            out.append(zero)
        else:
            out.append(memory((trigger_address + index - pre) & 0xFFFFFFFF))
    return out
