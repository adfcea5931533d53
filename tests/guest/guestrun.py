"""Running i386 guest programs under the emulator and under the references, for the guest
program tests: `stillroom -root R -nozip -novideo -nosound` with this user's ids, a fixed
environment, and a time limit."""
import os
import re
import secrets
import subprocess

TIME_LIMIT = 120
# The environment both sides of a comparison start with (the emulator adds entries of its
# own after these).
ENVIRONMENT = {"PATH": "/bin:/usr/bin", "HOME": "/", "LANG": "C", "TERM": "dumb",
               "TWIN_FIRST": "1", "TWIN_SECOND": "two words"}
_QUIET_HOST = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")


# The emulator's own log goes to standard error, which the runs here merge into standard
# output as the references' runs do: these are its lines, dropped before a comparison.
_LOG_LINES = re.compile(
    r"^(Starting \.\.\.|Command line arguments: .*|Using root directory: .*|"
    r"Using zip file system: .*|Launching .*|Stillroom shutdown|(Loaded|Mounted) .* in \d+ ms|"
    r".*not implemented.*|Unhandled CPUID Function .*|"
    # the report of a fault the guest has no handler for: registers, address, valid ranges,
    # mapped files and the stack walk
    r"[0-9A-F]{8} EAX=[0-9A-F]{8} .*|Page Fault at [0-9A-F]{8}|Valid address ranges:|"
    r"Mapped Files:|    [0-9A-F]{8} - [0-9A-F]{8,9}( \(offset=.*)?|"
    r" +\S+ +[0-9a-f]{8} / [0-9a-f]{8})$")


# Log lines that can follow guest text without a line end on the same line.
_GLUED_LOG = re.compile(r"(Stillroom shutdown|syscall \d+ \(\w+\) not implemented|"
                        r"prctl not implemented for option: -?\d+)$")


def console_text(output):
    """The guest's console output: the emulator's output without its log lines, also
    where one follows guest text that had no line end."""
    kept = []
    for line in output.splitlines(keepends=True):
        text = line.rstrip("\n")
        # Guest text before a log line is looked for first: the log patterns that match a
        # whole line would otherwise drop the guest's text with it.
        glued = _GLUED_LOG.search(text) if line.endswith("\n") else None
        if glued and glued.start() > 0:
            kept.append(text[:glued.start()])
            continue
        if _LOG_LINES.match(text):
            continue
        kept.append(line)
    return "".join(kept)


def _standard_input(text):
    """The standard input of a run: TEXT, or an empty one (never the test runner's, which a
    program reading its input would wait on)."""
    return {"input": text} if text is not None else {"stdin": subprocess.DEVNULL}


def run_stillroom(stillroom, root, program, arguments, environment=(), work_dir=None,
                  stdin=None, time_limit=TIME_LIMIT, sound=False, host_environment=None):
    """Runs PROGRAM (a path in ROOT) under the emulator; ENVIRONMENT is a list of
    NAME=VALUE entries, WORK_DIR the guest's working folder. With SOUND the emulator plays
    through SDL's audio (its dummy driver unless HOST_ENVIRONMENT, entries added to the
    emulator's own environment, chooses another)."""
    command = [stillroom, "-root", root, "-nozip", "-novideo"] + ([] if sound else ["-nosound"])
    command += ["-uid", str(os.getuid()), "-gid", str(os.getgid()),
               "-euid", str(os.geteuid()), "-egid", str(os.getegid())]
    if work_dir:
        command += ["-w", work_dir]
    for entry in environment:
        command += ["-env", entry]
    command += [program] + list(arguments)
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, timeout=time_limit, **_standard_input(stdin),
                         env=dict(_QUIET_HOST, **(host_environment or {})), errors="replace")
    run.log = run.stdout
    run.stdout = console_text(run.stdout)
    return run


def run_stillroom_lines(stillroom, root, runner, lines, environment=(), work_dir=None):
    """Runs LINES (argument lists, each first a program's path in ROOT) one after another as
    children of RUNNER (the path in ROOT of linesrunner, a guest program) in one start of
    the emulator. Returns the run (its stdout the console text) and, for each line, its
    (output, exit status), or None for the lines the run did not reach."""
    mark = "@@line-" + secrets.token_hex(8)
    with open(os.path.join(root, "lines.table"), "wb") as table:
        for line in lines:
            table.write(b"".join(argument.encode() + b"\0" for argument in line) + b"\0")
    run = run_stillroom(stillroom, root, runner, ["/lines.table", mark], environment,
                        work_dir=work_dir, time_limit=TIME_LIMIT + 10 * len(lines))
    os.remove(os.path.join(root, "lines.table"))
    # "OUTPUT\nMARK INDEX STATUS\n" for each line: the mark's line end before it is the
    # runner's own.
    pieces = re.split("\n" + mark + r" (\d+) (\d+)\n", run.stdout)
    results = [None] * len(lines)
    for at in range(0, len(pieces) - 1, 3):
        results[int(pieces[at + 1])] = (pieces[at], int(pieces[at + 2]))
    return run, results


def run_host(command, work_dir=None, environment=None, stdin=None, time_limit=TIME_LIMIT):
    """Runs a reference command on this machine (a twin built for it, or qemu-i386), its
    standard error merged into its output as the guest's console merges them. A run a
    signal ended has the status a shell reports (128 and the signal), as the emulator's."""
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, timeout=time_limit, cwd=work_dir, **_standard_input(stdin),
                         errors="replace",
                         env=dict(ENVIRONMENT if environment is None else environment))
    if run.returncode < 0:
        run.returncode = 128 - run.returncode
    return run


def environment_entries(environment=None):
    return [f"{k}={v}" for k, v in (ENVIRONMENT if environment is None else environment).items()]


def tail(run, limit=3000):
    """The end of a run's whole output (for the emulator: with its log)."""
    return "-- output:\n" + getattr(run, "log", run.stdout)[-limit:]


def finish(failures, cases):
    """Prints the failures and a summary line; the exit status for ctest."""
    for failure in failures:
        print(failure)
    print(f"{cases - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0
