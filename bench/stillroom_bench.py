#!/usr/bin/env python3
"""The interpreter's speed beside the host processor and qemu-i386.

Each benchmark blob (emulator/tools/stillroom-run/blobs) is run three ways from the same
source: as a flat binary under stillroom-run, and as a static i386 program natively and
under qemu-i386. The results (EAX) must agree; the wall times and their ratios are
printed side by side (medians of RUNS runs). A blob that needs an instruction without a
handler yet is reported as "not yet runnable" with that instruction.

Each blob's static program also runs under the emulator itself (`stillroom` with a
temporary root), so that the CPU workload is measured as a whole program too; its ratio to
qemu-i386 is printed beside stillroom-run's. Then the system-call loops (syscall_loops.c:
getpid, a small read from /dev/zero and write to /dev/null, open and close) run natively
(built for this machine), under qemu-i386 and under stillroom, in nanoseconds per
iteration; getpid and read/write are the tuning half, open/close the check half. Last,
busybox shell scripts (Debian's static i386 busybox, scripts/fetch-guest) that make
processes run under qemu-i386 and under stillroom, in milliseconds per script: a loop of
forked subshells and one of shells started by exec are the tuning half, pipelines the
check half.

The blobs come in two halves. The interpreter is tuned on the tuning half only; the check
half (blobs nobody profiled while tuning) gives the figure users will meet, and its
geometric-mean ratio to qemu-i386 is the one to report.

With --arm64 ARM64_BUILD_DIR it prints only the interpreter's figure for stillroom-run built
for arm64 and run under qemu-aarch64, blob by blob beside the native build's stillroom-run
(the same results required). That figure is for the record: an interpreter under an
emulator has no target.

usage: stillroom_bench.py [--arm64 ARM64_BUILD_DIR] [BUILD_DIR]   (default build/native)
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "guest"))
import guestrun  # noqa: E402  (the emulator's log lines, told from the guest's output)

TUNING = ["loop", "checksum", "calls", "bytes", "records", "x87"]
CHECK = ["sieve", "sort", "mandel"]
# The integer target (within 3x of qemu-i386) is judged on the integer blobs; qemu-i386
# emulates the x87 in software, so the x87 blobs' ratios are printed on their own, each in
# its half (the x87 loop was tuned on; the Mandelbrot set, compiled C, was not).
FLOATING = {"x87", "mandel"}
RUNS = 5
SYSCALL_TUNING = ["getpid", "read_write"]
SYSCALL_CHECK = ["open_close"]
SYSCALL_ITERATIONS = "20000"
# The shell scripts: (name, script). Each leaves its output for the check that both
# emulators agree.
SHELL_TUNING = [
    ("subshells", 'i=0; while [ $i -lt 200 ]; do (exit 3); i=$((i + 1)); done; echo $i $?'),
    ("exec", 'i=0; while [ $i -lt 100 ]; do sh -c "exit 0"; i=$((i + 1)); done; echo $i'),
]
SHELL_CHECK = [
    ("pipelines", 'i=0; while [ $i -lt 50 ]; do echo $i | cat | wc -c > /dev/null; '
                  'i=$((i + 1)); done; yes | head -2000 | sort | uniq -c'),
]


def run_timed(command):
    """One run's wall time and its result."""
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    return time.perf_counter() - start, done


def timed_together(commands, runs=RUNS):
    """The median wall time of `runs` runs of each command, and each one's last result (a
    command that fails is not run again). The commands take turns, so that on a shared
    machine whose load comes and goes each one meets the same spells of it."""
    times = [[] for _ in commands]
    results = [None] * len(commands)
    for _ in range(runs):
        for i, command in enumerate(commands):
            if results[i] is not None and results[i].returncode != 0:
                continue
            seconds, results[i] = run_timed(command)
            times[i].append(seconds)
    return [(sorted(t)[len(t) // 2], done) for t, done in zip(times, results)]


def fmt(seconds):
    return "%.3f" % seconds if seconds is not None else "-"


def result_of(output):
    found = re.search(r"eax=([0-9a-f]{8})", output)
    return found.group(1) if found else None


def under_stillroom(stillroom, root, program, *args):
    """The command that runs program, copied into the root's /bin, under the emulator."""
    os.makedirs(os.path.join(root, "bin"), exist_ok=True)
    shutil.copy(program, os.path.join(root, "bin", os.path.basename(program)))
    return [stillroom, "-root", root, "-nozip", "-novideo", "-nosound", "-w", "/",
            "/bin/" + os.path.basename(program)] + list(args)


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def loop_times(done):
    """The per-iteration nanoseconds of each loop a syscall_loops run printed."""
    times = {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) == 2 and (parts[0] in SYSCALL_TUNING or parts[0] in SYSCALL_CHECK):
            times[parts[0]] = None if parts[1] == "unavailable" else float(parts[1])
    return times


def syscall_section(build, stillroom, qemu, root):
    """The system-call loops natively, under qemu-i386 and under stillroom."""
    loops = os.path.join(build, "bench", "syscall_loops_i386")
    host = os.path.join(build, "bench", "syscall_loops_host")
    if not os.path.exists(loops) or not os.path.exists(stillroom):
        print("system calls: build syscall_loops and stillroom first")
        return
    runs = {"native": subprocess.run([host, SYSCALL_ITERATIONS], capture_output=True, text=True),
            "stillroom": subprocess.run(under_stillroom(stillroom, root, loops, SYSCALL_ITERATIONS),
                                        capture_output=True, text=True)}
    if qemu:
        runs["qemu"] = subprocess.run([qemu, loops, SYSCALL_ITERATIONS], capture_output=True,
                                      text=True)
    times = {name: loop_times(done) for name, done in runs.items()}
    print()
    print("%-12s %10s %10s %12s %10s" % ("loop (ns)", "native", "qemu", "stillroom", "vs qemu"))
    ratios = {"tuning": [], "check": []}
    for half, loop in [("tuning", l) for l in SYSCALL_TUNING] + [("check", l) for l in SYSCALL_CHECK]:
        native = times["native"].get(loop)
        emulated = times.get("qemu", {}).get(loop)
        ours = times["stillroom"].get(loop)
        ratio = ours / emulated if ours and emulated else None
        if ratio:
            ratios[half].append(ratio)
        print("%-12s %10s %10s %12s %10s" % (
            loop, "%.0f" % native if native else "-", "%.0f" % emulated if emulated else "-",
            "%.0f" % ours if ours else "not yet runnable",
            "%.2fx" % ratio if ratio else "-"))
    for half, values in ratios.items():
        if values:
            print("system calls, %s half: %.2fx qemu-i386 (geometric mean of %d loop%s)" %
                  (half, geometric_mean(values), len(values), "" if len(values) == 1 else "s"))


def shell_section(stillroom, qemu, root):
    """Busybox shell scripts that make processes, under qemu-i386 and under stillroom."""
    fetch = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                         "fetch-guest")
    fetched = subprocess.run([fetch, "busybox"], capture_output=True, text=True)
    if fetched.returncode != 0 or not qemu or not os.path.exists(stillroom):
        print("shell scripts: need busybox (scripts/fetch-guest busybox), qemu-i386 and "
              "stillroom")
        return
    busybox = fetched.stdout.strip()
    print()
    print("%-12s %10s %12s %10s" % ("script (ms)", "qemu", "stillroom", "vs qemu"))
    ratios = {"tuning": [], "check": []}
    for half, (name, script) in ([("tuning", s) for s in SHELL_TUNING] +
                                 [("check", s) for s in SHELL_CHECK]):
        ours_command = under_stillroom(stillroom, root, busybox, "sh", "-c", script)
        (qemu_time, reference), (ours_time, ours) = timed_together(
            [[qemu, "-0", "busybox", busybox, "sh", "-c", script], ours_command])
        # The emulator's log shares its standard output: only the guest's text is compared.
        if (ours.returncode != reference.returncode or
                guestrun.console_text(ours.stdout) != reference.stdout):
            print("%-12s %10.0f %12s %10s" % (name, qemu_time * 1000, "not yet runnable", "-"))
            continue
        ratios[half].append(ours_time / qemu_time)
        print("%-12s %10.0f %12.0f %10s" % (name, qemu_time * 1000, ours_time * 1000,
                                            "%.2fx" % (ours_time / qemu_time)))
    for half, values in ratios.items():
        if values:
            print("shell scripts, %s half: %.2fx qemu-i386 (geometric mean of %d script%s)" %
                  (half, geometric_mean(values), len(values), "" if len(values) == 1 else "s"))


def dynamic_start_section(build, stillroom, qemu):
    """A dynamically linked hello's whole run, from process start to exit (the interpreter
    mapping the C library, the relocations, main), under stillroom and qemu-i386 with the
    same root of Debian i386 packages (scripts/fetch-guest root)."""
    hello = os.path.join(build, "tests", "guest", "hello_dynamic")
    fetched = subprocess.run([os.path.join(os.path.dirname(__file__), "..", "scripts",
                                           "fetch-guest"), "root"],
                             capture_output=True, text=True)
    print()
    if fetched.returncode != 0 or not os.path.exists(hello) or not os.path.exists(stillroom):
        print("dynamic start: build hello_dynamic and stillroom, and fetch the root "
              "(scripts/fetch-guest root) first")
        return
    with tempfile.TemporaryDirectory(prefix="stillroom-bench-dynamic-") as top:
        root = os.path.join(top, "root")
        shutil.copytree(fetched.stdout.strip(), root, symlinks=True, copy_function=os.link)
        shutil.copy(hello, os.path.join(root, "bin", "hello_dynamic"))
        commands = [[stillroom, "-root", root, "-nozip", "-novideo", "-nosound", "-w", "/",
                     "/bin/hello_dynamic"]]
        if qemu:
            commands.append([qemu, "-L", root, os.path.join(root, "bin", "hello_dynamic")])
        results = timed_together(commands)
    ours, done = results[0]
    ok = done.returncode == 0 and "hello from i386" in done.stdout
    emulated = results[1][0] if qemu else None
    print("%-22s %10s %12s %10s" % ("dynamic hello (s)", "qemu", "stillroom", "vs qemu"))
    print("%-22s %10s %12s %10s" % (
        "start to exit", fmt(emulated), fmt(ours) if ok else "not yet runnable",
        "%.2fx" % (ours / emulated) if ok and emulated else "-"))


QEMU_AARCH64 = ["qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"]


def arm64_section(arm64_build, build):
    """stillroom-run built for arm64 under qemu-aarch64 beside the native stillroom-run."""
    native_runner = os.path.join(build, "emulator", "tools", "stillroom-run", "stillroom-run")
    tool_dir = os.path.join(arm64_build, "emulator", "tools", "stillroom-run")
    runner = os.path.join(tool_dir, "stillroom-run")
    blobs = os.path.join(tool_dir, "blobs")
    if not os.path.exists(runner) or not os.path.exists(native_runner) or \
            not shutil.which(QEMU_AARCH64[0]):
        sys.exit("stillroom_bench: needs %s, %s and qemu-aarch64" % (runner, native_runner))
    print("%-10s %12s %14s %10s" % ("blob", "native s", "arm64/qemu s", "ratio"))
    ratios = []
    failed = False
    for blob in TUNING + CHECK:
        binary = os.path.join(blobs, blob + ".bin")
        # One run each: the arm64 build under qemu-aarch64 takes tens of seconds a blob.
        (native_time, native), (arm_time, arm) = timed_together(
            [[native_runner, binary], QEMU_AARCH64 + [runner, binary]], runs=1)
        if native.returncode == 3 or arm.returncode == 3:
            print("%-10s not yet runnable" % blob)
            continue
        if native.returncode != 0 or result_of(arm.stdout) != result_of(native.stdout):
            print("%-10s wrong result: native %s, arm64 %s" %
                  (blob, result_of(native.stdout), arm.stdout.strip().replace("\n", " | ")))
            failed = True
            continue
        ratios.append(arm_time / native_time)
        print("%-10s %12.3f %14.3f %9.1fx" % (blob, native_time, arm_time, ratios[-1]))
    if ratios:
        print("arm64 under qemu-aarch64: %.1fx the native build (geometric mean of %d blobs)" %
              (geometric_mean(ratios), len(ratios)))
    return 1 if failed else 0


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--arm64":
        return arm64_section(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "build/native")
    build = sys.argv[1] if len(sys.argv) > 1 else "build/native"
    stillroom = os.path.join(build, "emulator", "stillroom", "stillroom")
    root = tempfile.mkdtemp(prefix="stillroom-bench-")
    tool_dir = os.path.join(build, "emulator", "tools", "stillroom-run")
    runner = os.path.join(tool_dir, "stillroom-run")
    blobs = os.path.join(tool_dir, "blobs")
    qemu = shutil.which("qemu-i386")
    if not os.path.exists(runner):
        sys.exit("stillroom_bench: build stillroom-run first (%s missing)" % runner)
    print("%-10s %10s %10s %10s %12s %12s %11s %12s" % (
        "blob", "native s", "qemu s", "stillroom s", "vs native", "vs qemu", "program s",
        "vs qemu"))
    failed = False
    groups = ["tuning", "check", "x87 tuning", "x87 check"]
    ratios = {group: [] for group in groups}
    program_ratios = {group: [] for group in groups}
    for half, blob in [("tuning", b) for b in TUNING] + [("check", b) for b in CHECK]:
        program = os.path.join(blobs, blob + "_i386")
        # A host kernel without 32-bit support cannot start the i386 program itself; qemu-i386
        # then gives the expected result alone.
        native_time, expected = (None, None)
        try:
            (native_time, native), = timed_together([[program]])
            expected = result_of(native.stdout)
        except OSError:
            pass
        ours_command = [runner, os.path.join(blobs, blob + ".bin")]
        qemu_time, qemu_result = (None, None)
        if qemu:
            (qemu_time, done), (ours_time, ours) = timed_together([[qemu, program], ours_command])
            qemu_result = result_of(done.stdout)
        else:
            (ours_time, ours), = timed_together([ours_command])
        if native_time is None:
            if qemu_result is None:
                sys.exit("stillroom_bench: %s runs neither natively nor under qemu-i386" % blob)
            expected = qemu_result
        if ours.returncode == 3:
            reason = ours.stdout.splitlines()[0]
            print("%-10s %10s %10s %s" % (blob, fmt(native_time),
                                            "%.3f" % qemu_time if qemu_time else "-", reason))
            continue
        if ours.returncode != 0 or result_of(ours.stdout) != expected or (
                qemu and qemu_result != expected):
            print("%-10s wrong result: native %s, qemu %s, stillroom-run %s" %
                  (blob, expected, qemu_result, ours.stdout.strip().replace("\n", " | ")))
            failed = True
            continue
        # The same program under the emulator, start-up included.
        program_time = None
        if os.path.exists(stillroom):
            (program_time, as_program), = timed_together([under_stillroom(stillroom, root, program)])
            if as_program.returncode != 0 or result_of(as_program.stdout) != expected:
                program_time = None
        if qemu_time:
            group = "x87 " + half if blob in FLOATING else half
            ratios[group].append(ours_time / qemu_time)
            if program_time:
                program_ratios[group].append(
                    program_time / qemu_time)
        print("%-10s %10s %10s %10.3f %12s %12s %11s %12s" % (
            blob, fmt(native_time), "%.3f" % qemu_time if qemu_time else "-", ours_time,
            "%.1fx" % (ours_time / native_time) if native_time else "-",
            "%.1fx" % (ours_time / qemu_time) if qemu_time else "-",
            fmt(program_time) if program_time else "not yet",
            "%.1fx" % (program_time / qemu_time) if program_time and qemu_time else "-"))
    for half, values in ratios.items():
        if values:
            label = ("x87, %s half" % half[4:] if half.startswith("x87")
                     else "integer, %s half" % half)
            line = "%s: %.1fx qemu-i386 (geometric mean of %d blob%s)" % (
                label, geometric_mean(values), len(values), "" if len(values) == 1 else "s")
            if program_ratios[half]:
                line += "; as programs under stillroom %.1fx" % geometric_mean(program_ratios[half])
            print(line)
    syscall_section(build, stillroom, qemu, root)
    shell_section(stillroom, qemu, root)
    dynamic_start_section(build, stillroom, qemu)
    shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
