"""Decodes what a host sent to the family's FX2 firmware, from the
transcript lines on stdin, into one line per command: its name and fields.
Command blocks go out on endpoint 0x01; numbers in them are big-endian
except the data read's start and count and the data write's address and
length, which are little-endian. EEPROM and upload data follow on 0x02,
generator data on 0x04. Control requests (the CPU restart) are skipped."""
import sys


def be(b):
    return int.from_bytes(b, "big")


def le(b):
    return int.from_bytes(b, "little")


def decode(block):
    c = block[0]
    if c == 0x00:
        return "getInfo"
    if c in (0x01, 0x02):
        name = "readEeprom" if c == 0x01 else "writeEeprom"
        return f"{name} address={be(block[1:3])} length={be(block[3:5])}"
    if c == 0x03:
        return (f"readData channel={block[1]} start={le(block[2:6])} count={le(block[6:10])} "
                f"width={block[10]}")
    if c == 0x09 and len(block) == 9:
        return f"writeDataAt address={le(block[1:4])} length={le(block[4:7])}"
    if c == 0x10:
        return f"upload size={be(block[1:5])}"
    if c == 0x11:
        return f"readRegister register={be(block[1:3])} length={block[3]}"
    if c == 0x12:
        return f"writeRegister register={be(block[1:3])} length={block[3]} data={block[4:].hex()}"
    if c == 0x20:
        flags = block[3]
        kind = "i2cRead" if flags & 4 else "i2cWrite"
        stop = "nostop" if flags & 2 else "stop"
        text = f"{kind} device={be(block[1:3]):#04x} {stop} length={be(block[4:6])}"
        if not flags & 4:
            text += f" data={block[6:].hex()}"
        return text
    if c == 0x22:
        return f"setI2CSpeed code={block[1]}"
    if c == 0x24:
        return f"spiWrite selector={block[1]} length={block[2]} data={block[3:].hex()}"
    names = {0x05: "start", 0x06: "stop", 0x08: "endWrite", 0x09: "writeData",
             0x0A: "forceTrigger", 0x0B: "isTriggered", 0x21: "getI2CSpeed", 0x30: "pipeOff",
             0x31: "pipeOn", 0x41: "enableEvent", 0xF6: "endRead"}
    return names.get(c, f"command {c:#04x}")


def main():
    for line in sys.stdin.read().splitlines():
        parts = line.split(" ")
        if parts[0] != "out":
            continue
        endpoint, length = int(parts[1], 16), int(parts[2])
        data = bytes.fromhex(parts[3]) if len(parts) > 3 else b""
        assert len(data) == length, line
        if endpoint == 0x01:
            print(decode(data))
        else:
            print(f"data endpoint={endpoint:#04x} length={length}")


main()
