# Rebuilds the flash of each C2 target from a transcript of OUT transfers
# ("out endpoint length hex"), written from the raw packet format and the
# microcontroller family's published C2 flash procedure: register 3 of the
# FPGA routes the port, 0x66 packets carry the instructions, writes to the
# flash data register (0xB4) are a command (0x03 erase, 0x07 block write)
# followed by its arguments. Reads the image (binary Intel HEX records, hex
# text) and the identity byte from the first line, then prints "ok" when
# the target's flash holds exactly the image's bytes plus the identity
# byte at 0xFA00, else what differs.
import io
import sys

from intelhex import IntelHex

lines = sys.stdin.read().split("\n")
image_hex, identity, target = lines[0].split()
image = bytes.fromhex(image_hex)
identity = int(identity)
target = int(target)

text = io.StringIO()
position = 0
while position < len(image):
    count = image[position]
    record = image[position:position + count + 5]
    text.write(":" + record.hex().upper() + "\n")
    position += count + 5
expected = IntelHex(io.StringIO(text.getvalue())).todict()
expected[0xFA00] = identity

flash = {}
select = 0
state = None
erased = 0
address = None
for line in lines[1:]:
    parts = line.split()
    if len(parts) < 4 or parts[0] != "out" or int(parts[1], 16) != 1:
        continue
    packet = bytes.fromhex(parts[3])
    if packet[0] == ord("w") and packet[1] == 3:
        select = packet[4]
        continue
    if packet[0] != 0x66 or select != 1 << (target - 1):
        continue
    stream = packet[8:8 + packet[2]]
    i = 0
    while i < len(stream):
        op = stream[i]
        if op == 0x03:
            address = stream[i + 1]
            i += 2
        elif op == 0x01:
            n = stream[i + 1] + 1
            for value in stream[i + 2:i + 2 + n]:
                if address != 0xB4:
                    continue
                if state is None and value == 0x03:
                    state = ["erase"]
                elif state is None and value == 0x07:
                    state = ["block"]
                elif state and state[0] == "erase":
                    state.append(value)
                    if state[1:] == [0xDE, 0xAD, 0xA5]:
                        flash.clear()
                        erased += 1
                        state = None
                elif state and state[0] == "block":
                    state.append(value)
                    if len(state) >= 4:
                        start = state[1] << 8 | state[2]
                        count = state[3] or 256
                        data = state[4:]
                        if len(data) == count:
                            for k, byte in enumerate(data):
                                flash[(start + k) & 0xFFFF] = byte
                            state = None
            i += 2 + n
        elif op == 0x00:
            i += 2
        else:
            i += 1

if erased != 1:
    print("erased", erased, "times")
elif flash != expected:
    missing = sorted(set(expected) - set(flash))[:5]
    extra = sorted(set(flash) - set(expected))[:5]
    wrong = sorted(a for a in expected if a in flash and flash[a] != expected[a])[:5]
    print("differs", missing, extra, wrong)
else:
    print("ok")
