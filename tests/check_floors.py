#!/usr/bin/python3
"""Fails when a file of libzorvan-hw includes a folder above its own floor.

libzorvan-hw is built in floors, each folder using only the floors below it
(the public headers and the shared code of several libraries sit outside and
may be used from anywhere). Folders on one floor stand side by side: the
driver families never include one another.
"""
import pathlib
import re
import sys

# Lowest first; folders that share a floor share an entry.
FLOORS = [
    ["core"],                                  # the runtime
    ["devices"],                               # driver interfaces, device objects
    ["models"],                                # what each instrument model can do
    ["list"],                                  # the device list and its items
    ["demo", "usb", "network", "combined"],    # the driver families
    ["library"],                               # the one place that knows every family
    ["api"],                                   # the C interface
]
FLOOR_OF = {folder: level for level, folders in enumerate(FLOORS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(path, root):
    return path.relative_to(root).parts[0]


def resolve(include, source, root):
    """The file of libzorvan-hw an include names, or None for one outside it."""
    for base in (source.parent, root):
        candidate = (base / include).resolve()
        if candidate.is_file() and root in candidate.parents:
            return candidate
    return None


def violations(root):
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp", ".c") or not source.is_file():
            continue
        own = folder_of(source, root)
        if own not in FLOOR_OF:
            yield f"{source}: folder '{own}' has no floor"
            continue
        for include in INCLUDE.findall(source.read_text(encoding="utf-8")):
            target = resolve(include, source, root)
            if target is None:
                continue
            other = folder_of(target, root)
            if other == own:
                continue
            if other not in FLOOR_OF:
                yield f"{source}: includes {include} from '{other}', which has no floor"
            elif FLOOR_OF[other] >= FLOOR_OF[own]:
                yield f"{source}: includes {include}, on the floor of '{other}', not below '{own}'"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parent.parent / "hw").resolve()
    found = list(violations(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} includes reach above their floor")
        return 1
    print(f"every include of {root} stays below its floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
