#!/usr/bin/python3
"""Lists the exported C functions whose body never ran on a live object.

Reads an `llvm-cov export -format=text` file and the shared libraries it
measured. An export is listed when it was never entered, or when a lambda
written inside it (the body that the shared call pattern runs once the handle
names a live object) never ran. An export without a lambda of its own (one
that hands a shared helper its member functions) counts as run once entered;
the per-section tables of the test suite call those on live instruments.
    coverage_exports.py coverage.json library.so...
"""
import collections
import json
import re
import subprocess
import sys

# Entities local to a function carry its name in their mangled name:
# _ZZ<length><function>E... (after "file.cpp:" for internal linkage).
LOCAL_ENTITY = re.compile(r"_ZZ(\d+)(zorvan_\w+?)E")


def exported_functions(library):
    output = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                            capture_output=True, text=True).stdout
    return {line.split()[-1] for line in output.splitlines()
            if line.split()[-2] in ("T", "W")}


def owning_export(name):
    match = LOCAL_ENTITY.search(name)
    if not match or int(match.group(1)) != len(match.group(2)):
        return None
    return match.group(2)


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        functions = json.load(file)["data"][0]["functions"]
    entered = collections.Counter()
    lambda_runs = collections.defaultdict(list)
    for function in functions:
        name = function["name"].rsplit(":", 1)[-1]
        if name.startswith("zorvan_"):
            entered[name] += function["count"]
        owner = owning_export(name)
        if owner is not None:
            lambda_runs[owner].append(function["count"])
    by_library = {}
    for library in sys.argv[2:]:
        by_library[library] = sorted(exported_functions(library))
    total = 0
    for library, exports in by_library.items():
        missing = []
        for export in exports:
            if export not in entered or entered[export] == 0:
                missing.append(f"{export} (never entered)")
            elif lambda_runs.get(export) and sum(lambda_runs[export]) == 0:
                missing.append(f"{export} (body never ran on a live object)")
        total += len(missing)
        print(f"{library}: {len(exports)} exports, {len(missing)} without a live run")
        for line in missing:
            print(f"  {line}")
    print(f"{total} exports whose body never ran on a live object")
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())
