#!/usr/bin/env python3
"""Static i386 programs under the emulator, against the same source on this machine.

    run_static_programs.py STILLROOM SYSPROBE_I386 SYSPROBE_HOST RAWINT80

sysprobe is run as /bin/sysprobe of a temporary root by `stillroom -root R -nozip
-novideo -nosound` and, built for x86-64, on this machine's kernel, with the same
arguments, the same PROBE_ environment entries and the same user and group ids. Its report
lines ("probe: ...") and its exit status must be equal. rawint80 (no C library, INT 0x80
by hand) must exit with 42, which it does only when unknown numbers gave -ENOSYS.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from guestrun import TIME_LIMIT, finish, run_stillroom, tail

ARGUMENTS = ["7", "one", "two words", ""]
ENVIRONMENT = ["PROBE_FIRST=1", "PROBE_SECOND=two words"]


def report(output):
    return [line for line in output.splitlines() if line.startswith("probe: ")]


def main():
    stillroom, probe_i386, probe_host, raw = sys.argv[1:5]
    failures = []
    with tempfile.TemporaryDirectory(prefix="stillroom-static-") as root:
        os.makedirs(os.path.join(root, "bin"))
        shutil.copy(probe_i386, os.path.join(root, "bin", "sysprobe"))
        shutil.copy(raw, os.path.join(root, "bin", "rawint80"))

        guest = run_stillroom(stillroom, root, "/bin/sysprobe", ARGUMENTS, ENVIRONMENT)
        host = subprocess.run([probe_host] + ARGUMENTS, capture_output=True, text=True,
                              timeout=TIME_LIMIT, env=dict(e.split("=", 1) for e in ENVIRONMENT))
        guest_lines = [line.replace("program sysprobe", "program PROBE")
                       for line in report(guest.stdout)]
        host_lines = [line.replace("program " + os.path.basename(probe_host), "program PROBE")
                      for line in report(host.stdout)]
        if not host_lines:
            failures.append("the host's run printed no report:\n" + host.stdout + host.stderr)
        if guest_lines != host_lines:
            diff = [f"  host:  {h}\n  guest: {g}" for h, g in zip(host_lines, guest_lines)
                    if h != g]
            if len(host_lines) != len(guest_lines):
                diff.append(f"  {len(host_lines)} host lines, {len(guest_lines)} guest lines")
            failures.append("sysprobe's reports differ:\n" + "\n".join(diff) +
                            "\n" + tail(guest))
        if guest.returncode != host.returncode or host.returncode != 7:
            failures.append(f"sysprobe exit status: host {host.returncode}, "
                            f"emulator {guest.returncode}")

        rawrun = run_stillroom(stillroom, root, "/bin/rawint80", [])
        if rawrun.returncode != 42:
            failures.append(f"rawint80 exit status {rawrun.returncode}, not 42:\n"
                            + tail(rawrun))

    return finish(failures, 2)


if __name__ == "__main__":
    sys.exit(main())
