#!/usr/bin/env python3
"""`stillroom` as a command: the guest's standard streams are the host's when these are
pipes and files, and the emulator's own log stays on standard error.

    run_command_streams.py STILLROOM FETCH_GUEST

Runs Debian's static i386 busybox (FETCH_GUEST busybox) and, where they can be fetched,
Debian's i386 coreutils (FETCH_GUEST root), as a shell runs a command: input from a pipe or
a file, output into a pipe or a file, standard error apart from standard output. Each
case's standard output must be exactly the program's, its standard error must hold the
program's error text, and the exit status must be the program's. Exits 77 (skipped) with
the reason when busybox cannot be fetched.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from guestrun import TIME_LIMIT, _QUIET_HOST, finish


def stillroom_command(stillroom, root, argv):
    return [stillroom, "-root", root, "-nozip", "-novideo", "-nosound",
            "-uid", str(os.getuid()), "-gid", str(os.getgid()), "-w", "/work",
            "-env", "PATH=/bin:/usr/bin", "-env", "LANG=C"] + argv


def run(stillroom, root, argv, stdin=None, stdin_file=None):
    """One run with standard output and standard error as separate pipes; stdin is text
    through a pipe, or stdin_file a host file opened as standard input."""
    command = stillroom_command(stillroom, root, argv)
    if stdin_file:
        with open(stdin_file, "rb") as source:
            return subprocess.run(command, stdin=source, capture_output=True,
                                  timeout=TIME_LIMIT, env=_QUIET_HOST)
    return subprocess.run(command, input=(stdin or "").encode(), capture_output=True,
                          timeout=TIME_LIMIT, env=_QUIET_HOST)


def check(failures, what, result, stdout, status=0, stderr_holds=None):
    problems = []
    if result.stdout != stdout.encode():
        problems.append(f"standard output {result.stdout[-800:]!r}, expected {stdout!r}")
    if result.returncode != status:
        problems.append(f"exit status {result.returncode}, expected {status}")
    if stderr_holds is not None and stderr_holds.encode() not in result.stderr:
        problems.append(f"standard error lacks {stderr_holds!r}")
    if problems:
        failures.append(f"{what}: " + "; ".join(problems) +
                        f"\n  standard error: {result.stderr[-1500:]!r}")


def busybox_cases(stillroom, root, top, failures):
    bb = ["/bin/busybox"]
    count = 0

    def case(*arguments, **expected):
        nonlocal count
        count += 1
        check(failures, *arguments, **expected)

    case("sort reads a pipe", run(stillroom, root, bb + ["sort"], stdin="b\nc\na\n"), "a\nb\nc\n")
    lines = os.path.join(top, "lines.txt")
    with open(lines, "w") as f:
        f.write("one\ntwo\nthree\n")
    case("wc reads a file", run(stillroom, root, bb + ["wc", "-l"], stdin_file=lines), "3\n")
    case("sed reads a pipe", run(stillroom, root, bb + ["sed", "s/x/y/g"], stdin="axbx\nx\n"),
         "ayby\ny\n")
    case("sed reads a file", run(stillroom, root, bb + ["sed", "-n", "2p"], stdin_file=lines),
         "two\n")
    # Output only the program's: what a host sort after the emulator receives.
    result = run(stillroom, root, bb + ["sh", "-c", "echo b; echo c; echo a"])
    piped = subprocess.run(["sort"], input=result.stdout, capture_output=True)
    result.stdout = piped.stdout
    case("output piped through sort", result, "a\nb\nc\n")
    case("standard error apart, exit status kept",
         run(stillroom, root, bb + ["sh", "-c", "echo out; echo err >&2; exit 3"]),
         "out\n", status=3, stderr_holds="err\n")
    case("no terminal",
         run(stillroom, root, bb + ["sh", "-c",
                                    "for f in 0 1 2; do [ -t $f ] && echo tty || echo pipe; done"]),
         "pipe\npipe\npipe\n")
    case("stty refuses a pipe", run(stillroom, root, bb + ["stty"]), "", status=1)
    case("/proc/self/fd/1 reopens the pipe",
         run(stillroom, root, bb + ["sh", "-c", "echo again > /proc/self/fd/1"]), "again\n")
    # Into a file: the file holds exactly the program's output.
    out_path = os.path.join(top, "out.txt")
    with open(out_path, "wb") as out:
        written = subprocess.run(stillroom_command(stillroom, root, bb + ["seq", "3"]),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE,
                                 timeout=TIME_LIMIT, env=_QUIET_HOST)
    with open(out_path, "rb") as f:
        written.stdout = f.read()
    case("output into a file", written, "1\n2\n3\n")
    # The reader goes away: the writer gets SIGPIPE (status 128 + 13), the emulator lives.
    command = stillroom_command(stillroom, root, bb + ["yes"])
    producer = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=_QUIET_HOST)
    first = producer.stdout.readline()
    producer.stdout.close()
    producer.stderr.close()
    status = producer.wait(timeout=TIME_LIMIT)
    count += 1
    if first != b"y\n" or status != 141:
        failures.append(f"a closed pipe: first line {first!r}, exit status {status} "
                        f"(expected 141)")
    return count


def coreutils_cases(stillroom, fetch_guest, top, failures):
    fetched = subprocess.run([fetch_guest, "root"], capture_output=True, text=True)
    if fetched.returncode != 0:
        print("coreutils left out:", fetched.stderr.strip() or "the root cannot be fetched")
        return 0
    root = os.path.join(top, "coreutils")
    shutil.copytree(fetched.stdout.strip(), root, symlinks=True, copy_function=os.link)
    os.makedirs(os.path.join(root, "work"), exist_ok=True)
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
    lines = os.path.join(top, "numbers.txt")
    with open(lines, "w") as f:
        f.write("10\n9\n100\n")
    cases = [
        ("coreutils sort -n reads a pipe", ["/usr/bin/sort", "-n"], {"stdin": "10\n9\n100\n"},
         "9\n10\n100\n", 0),
        ("coreutils wc reads a file", ["/usr/bin/wc", "-c"], {"stdin_file": lines}, "9\n", 0),
        ("coreutils tac reads a pipe", ["/usr/bin/tac"], {"stdin": "a\nb\n"}, "b\na\n", 0),
        ("coreutils cat of a missing file", ["/bin/cat", "missing"], {}, "", 1),
    ]
    for what, argv, inputs, stdout, status in cases:
        result = run(stillroom, root, argv, **inputs)
        check(failures, what, result, stdout, status,
              stderr_holds="missing" if status else None)
    return len(cases)


def main():
    stillroom, fetch_guest = sys.argv[1:3]
    fetched = subprocess.run([fetch_guest, "busybox"], capture_output=True, text=True)
    if fetched.returncode != 0:
        print("skipped: busybox is needed and",
              fetched.stderr.strip() or "it could not be fetched")
        return 77
    failures = []
    with tempfile.TemporaryDirectory(prefix="stillroom-streams-") as top:
        root = os.path.join(top, "root")
        for folder in ("bin", "work", "tmp"):
            os.makedirs(os.path.join(root, folder))
        shutil.copy(fetched.stdout.strip(), os.path.join(root, "bin", "busybox"))
        count = busybox_cases(stillroom, root, top, failures)
        count += coreutils_cases(stillroom, fetch_guest, top, failures)
    return finish(failures, count)


if __name__ == "__main__":
    sys.exit(main())
