"""Register model of the two combining-bus detectors and their chips.

Reads a script of chip settings and detector operations on stdin and prints
the register transcript and the answers that a detector of that family
gives, one line each, in the form the C++ test prints them.
"""
import sys


class NoAcknowledge(Exception):
    pass


class Chip:
    def __init__(self, pin_reg, out_reg, dir_reg, dir_bit_is_input):
        self.regs = {}
        self.pins = 0
        self.pin_reg, self.out_reg, self.dir_reg = pin_reg, out_reg, dir_reg
        self.dir_bit_is_input = dir_bit_is_input
        self.writes = 0
        self.failing_write = None
        self.unreadable = set()
        self.silent = False
        self.lines = []

    def write(self, reg, value):
        n = self.writes
        self.writes += 1
        if self.silent or n == self.failing_write:
            self.lines.append("w %d %04x nak" % (reg, value))
            raise NoAcknowledge()
        self.regs[reg] = value
        self.lines.append("w %d %04x" % (reg, value))

    def read(self, reg):
        if self.silent or reg in self.unreadable:
            self.lines.append("r %d nak" % reg)
            raise NoAcknowledge()
        if reg == self.pin_reg:
            d = self.regs.get(self.dir_reg, 0)
            drives = (~d & 0xFFFF) if self.dir_bit_is_input else d
            value = (self.regs.get(self.out_reg, 0) & drives) | (self.pins & ~drives & 0xFFFF)
        else:
            value = self.regs.get(reg, 0)
        self.lines.append("r %d %04x" % (reg, value))
        return value


class Detector:
    """What both families share: cached registers and swallowed failures."""

    def __init__(self, chip):
        self.chip = chip
        self.cache = {}

    def cached_write(self, reg, value):
        value &= 0xFFFF
        if self.cache[reg] == value:
            return
        try:
            self.chip.write(reg, value)
            self.cache[reg] = value
        except NoAcknowledge:
            pass

    def set_bits(self, reg, bits, on):
        self.cached_write(reg, self.cache[reg] | bits if on else self.cache[reg] & ~bits)

    def read_or_none(self, reg):
        try:
            return self.chip.read(reg)
        except NoAcknowledge:
            return None

    def read_bits(self, reg, bits):
        value = self.read_or_none(reg)
        return value is not None and value & bits != 0


class KXF(Detector):
    LEVELS, DIRECTIONS = 22, 24
    PORT = (0x0020, 0x0010)
    STATUS = (0x0080, 0x0040)
    BUS = (0x2000, 0x1000)

    def __init__(self, chip):
        super().__init__(chip)
        self.cache[24] = self.read_or_none(24) or 0
        self.cache[22] = self.read_or_none(22) or 0
        self.cached_write(24, (self.cache[24] & 0xC737) | 0x3808)
        self.cached_write(22, (self.cache[22] & 0xC73F) | 0x08C0)

    def sense(self, port):
        if port > 1:
            return False
        self.set_bits(24, self.PORT[port], False)
        self.set_bits(22, self.PORT[port], True)
        return self.read_bits(22, self.PORT[port])

    def drive(self, port, level):
        if port > 1:
            return
        self.set_bits(24, self.PORT[port], True)
        self.set_bits(22, self.PORT[port], level)

    def enable(self, on):
        self.set_bits(22, 0x0008, not on)

    def isenabled(self):
        return self.cache[22] & 0x0008 == 0

    def busline(self, line, on):
        if line < 2:
            self.set_bits(22, self.BUS[line], not on)

    def getbusline(self, line):
        return line < 2 and self.cache[22] & self.BUS[line] != 0

    def clockline(self, on):
        self.set_bits(22, 0x0800, not on)

    def portstatus(self, port):
        return port < 2 and self.read_bits(22, self.STATUS[port])

    def readconfig(self):
        return self.read_or_none(24) or 0

    def readoutput(self):
        return self.read_or_none(22) or 0

    def writeconfig(self, value):
        self.cached_write(24, value)

    def writeoutput(self, value):
        self.cached_write(22, value)

    def caches(self):
        return "%04x %04x" % (self.cache[24], self.cache[22])


class KXC(Detector):
    PORT = (0x0100, 0x0200)
    STATUS = (0x0400, 0x0800)
    BUS = (0x0008, 0x0010, 0x0020)

    def __init__(self, chip):
        super().__init__(chip)
        # Reading both caches and clearing register 4 let their failure out.
        self.cache[6] = chip.read(6)
        self.cache[2] = chip.read(2)
        chip.write(4, 0)
        self.cached_write(6, (self.cache[6] & 0xF301) | 0x0C00)
        self.cached_write(2, 0x0042)

    def sense(self, port):
        if port > 1:
            return False
        self.set_bits(6, self.PORT[port], True)
        return self.read_bits(0, self.PORT[port])

    def drive(self, port, level):
        if port > 1:
            return
        self.set_bits(6, self.PORT[port], False)
        self.set_bits(2, self.PORT[port], level)

    def enable(self, on):
        self.set_bits(2, 0x0084, on)

    def isenabled(self):
        return self.cache[2] & 0x0084 == 0x0084

    def busline(self, line, on):
        if line < 3:
            self.set_bits(2, self.BUS[line], not on)

    def getbusline(self, line):
        return line < 3 and self.cache[2] & self.BUS[line] != 0

    def clockline(self, on):
        self.set_bits(2, 0x0040, not on)

    def masterline(self, on):
        self.set_bits(2, 0x0002, not on)

    def clockactive(self):
        return self.cache[2] & 0x0040 == 0

    def masteractive(self):
        return self.cache[2] & 0x0002 == 0

    def portstatus(self, port):
        return port < 2 and self.read_bits(0, self.STATUS[port])

    def readinput(self):
        return self.read_or_none(0) or 0

    def writeconfig(self, value):
        self.cached_write(6, value)

    def writeoutput(self, value):
        self.cached_write(2, value)

    def caches(self):
        return "%04x %04x" % (self.cache[6], self.cache[2])


def answer(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return "%04x" % value
    return value


def run(lines):
    out = []
    chip = detector = family = None
    for line in lines:
        words = line.split()
        if not words:
            continue
        op = words[0]
        if op == "case":
            out.append(line)
            continue
        if op == "chip":
            family = words[1]
            chip = Chip(22, 22, 24, False) if family == "kxf" else Chip(0, 2, 6, True)
            continue
        args = [int(w, 0) for w in words[1:]]
        if op == "set":
            chip.regs[args[0]] = args[1]
        elif op == "pins":
            chip.pins = args[0]
        elif op == "failwrite":
            chip.failing_write = chip.writes + args[0]
        elif op == "failreads":
            (chip.unreadable.add if args[1] else chip.unreadable.discard)(args[0])
        elif op == "silent":
            chip.silent = bool(args[0])
        elif op == "new":
            try:
                detector = (KXF if family == "kxf" else KXC)(chip)
            except NoAcknowledge:
                detector = None
                chip.lines.append("= new throws")
        else:
            bools = [bool(a) for a in args]
            if op in ("sense", "portstatus", "getbusline"):
                result = getattr(detector, op)(args[0])
            elif op in ("drive",):
                result = detector.drive(args[0], bools[1])
            elif op in ("enable", "clockline", "masterline"):
                result = getattr(detector, op)(bools[0])
            elif op == "busline":
                result = detector.busline(args[0], bools[1])
            elif op in ("writeconfig", "writeoutput"):
                result = getattr(detector, op)(args[0])
            else:
                result = getattr(detector, op)()
            if result is not None:
                chip.lines.append("= %s %s" % (op, answer(result)))
        out.extend(chip.lines)
        chip.lines = []
    return out


if __name__ == "__main__":
    print("\n".join(run(sys.stdin.read().splitlines())))
