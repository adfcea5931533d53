#!/usr/bin/env python3
"""The floors' include rule over the emulator's sources.

Every source of a floor includes, by its quoted includes, only headers of its own floor
and of the floors below it, named from the emulator folder ("memory/kmemory.h") or, for a
header beside it, by its bare name; none climbs out of its folder with "..". Tests (the
tests/ folders) may reach any floor. The build's include views refuse most wrong includes
already; this also catches one that names a neighbour's file by a relative path.
"""
import os
import re
import sys

# Lowest first; floors of the same rank stand beside each other and may not include each
# other.
FLOORS = [
    ("base", 0),
    ("memory", 1),
    ("cpu", 2),
    ("isa", 3),
    ("fs", 4),
    ("kernel", 5),
    ("devices", 6),
    ("net", 6),
    ("native", 7),
    ("x11", 8),
    ("stillroom", 9),
    ("tools", 9),
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def floor_of(path):
    for name, rank in FLOORS:
        if path == name or path.startswith(name + "/"):
            return name, rank
    return None, None


def check(root):
    faults = []
    for folder, _, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        if "tests" in rel_folder.split(os.sep):
            continue
        for name in files:
            if not name.endswith((".h", ".cpp", ".c")):
                continue
            rel = os.path.normpath(os.path.join(rel_folder, name))
            own, own_rank = floor_of(rel)
            if own is None:
                faults.append(f"{rel}: in no floor")
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as source:
                text = source.read()
            for included in INCLUDE.findall(text):
                if ".." in included.split("/"):
                    faults.append(f"{rel}: climbs out of its folder: {included}")
                    continue
                if "/" not in included:
                    if not os.path.exists(os.path.join(folder, included)):
                        faults.append(f"{rel}: {included} is not beside it")
                    continue
                target, rank = floor_of(included)
                if target is None:
                    # Generated headers of the CPU floor lie in the build tree.
                    faults.append(f"{rel}: {included} is in no floor")
                elif target != own and rank >= own_rank:
                    faults.append(f"{rel} ({own}) includes {included} ({target}), which is "
                                  f"not below it")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    print(f"{0 if faults else 1} passed, {1 if faults else 0} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
