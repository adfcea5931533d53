#!/usr/bin/env python3
"""The system calls whole programs meet unserved: Debian's busybox shell and Debian's
coreutils run under `stillroom -logENOSYS`, which logs every call answered -ENOSYS.

    run_enosys_sweep.py STILLROOM FETCH_GUEST [--sample N --seed S]

Each command line runs with a small fixture in /work; every "ENOSYS: syscall N (name) in
PROCESS" line of the log is collected. With --sample, N lines of each list (busybox's and
coreutils') chosen by the seed S run instead of all of them: the suite's run, whose lines
a failure's log names with the seed (the full lists run under ctest's label "sweep"). The test fails on any call that Linux serves for such
a program, that is any call not in NOT_SERVED below (each entry says why the emulator may
answer it -ENOSYS). Busybox is needed (else the test is skipped, exit 77); coreutils are
run where the root of Debian packages can be fetched.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from guestrun import TIME_LIMIT, _QUIET_HOST

# Calls the emulator answers -ENOSYS on purpose, with the reason; the programs go on without
# them as they do on a kernel that lacks them.
NOT_SERVED = {
    "clone3": "the C library falls back to clone, which the emulator serves",
}

_ENOSYS = re.compile(r"^ENOSYS: syscall (\d+) \((\S+)\) in (.*)$", re.M)

# Busybox's shell and applets, as `busybox sh -c LINE`.
BUSYBOX_LINES = [
    "echo hello | sed s/h/j/ | tr a-z A-Z; printf '%s\\n' b a | sort -r",
    "mkdir -p d/e && touch d/f && cp d/f d/g && mv d/g d/h && ln -s f d/l && ln d/f d/hard"
    " && ls -laR d >/dev/null && find d -type f | sort && rm -r d",
    "seq 1 200 > n && wc -l n && head -n 2 n && tail -n 1 n && grep -c 1 n && md5sum n"
    " && sha256sum n >/dev/null && gzip -k n && gunzip -c n.gz | cmp - n && tar cf t.tar n"
    " && tar tf t.tar && cut -c1 n | uniq | head -3 && awk '{s+=$1} END {print s}' n",
    "stat -c '%s %F' n 2>/dev/null || true; du -s . >/dev/null; df . >/dev/null; sync",
    "date +%Y >/dev/null; id -u >/dev/null; uname -m; hostname >/dev/null; whoami >/dev/null",
    "sleep 0.01; kill -0 $$ && echo alive; (exit 3); echo status $?; true | false; echo $?",
    "mkfifo p && ls -l p | cut -c1; rm p; readlink -f . >/dev/null; realpath n >/dev/null",
    "echo a b c | xargs -n 1 echo; env | grep -c PATH; nice -n 5 true; timeout 5 true",
    "chmod 600 n && stat -c %a n; truncate -s 10 n; wc -c < n; dd if=/dev/zero of=z bs=1k"
    " count=4 2>/dev/null; ls -s z >/dev/null; rm -f n n.gz t.tar z",
    "ps >/dev/null 2>&1; free >/dev/null 2>&1; uptime >/dev/null 2>&1; true",
    "i=0; while [ $i -lt 3 ]; do i=$((i+1)); done; echo $i; trap 'echo trapped' USR1;"
    " kill -USR1 $$; wait",
]

# Coreutils (and dash), as argument lists.
COREUTILS_LINES = [
    ["/bin/ls", "-la", "/work"],
    ["/bin/dash", "-c", "echo x > f && /bin/cp f g && /bin/mv g h && /bin/ln -s h l &&"
     " /bin/ln h hard && /usr/bin/stat l >/dev/null && /bin/readlink -f l >/dev/null &&"
     " /bin/rm f h l hard"],
    ["/bin/dash", "-c", "/usr/bin/seq 1 100 | /usr/bin/sort -rn | /usr/bin/head -3 |"
     " /usr/bin/tac | /usr/bin/tr 0-9 a-j | /usr/bin/wc -l"],
    ["/bin/dash", "-c", "/bin/mkdir -p a/b && /bin/touch a/b/c && /usr/bin/du -s a >/dev/null"
     " && /bin/df . >/dev/null; /bin/rm -r a"],
    ["/bin/dash", "-c", "/bin/date +%s >/dev/null && /usr/bin/id >/dev/null &&"
     " /bin/uname -a >/dev/null && /usr/bin/nproc >/dev/null && /usr/bin/whoami >/dev/null"],
    ["/bin/dash", "-c", "/bin/sleep 0.01 && /usr/bin/timeout 5 /bin/true &&"
     " /usr/bin/nice -n 5 /bin/true && /usr/bin/env >/dev/null && /bin/sync"],
    ["/bin/dash", "-c", "/usr/bin/seq 1000 > n && /usr/bin/split -l 300 n part &&"
     " /bin/cat part* | /usr/bin/sha1sum && /usr/bin/sha1sum < n &&"
     " /usr/bin/base64 n | /usr/bin/base64 -d | /usr/bin/wc -c && /usr/bin/od -c n |"
     " /usr/bin/tail -1 && /usr/bin/truncate -s 5 n && /usr/bin/wc -c n && /bin/rm n part*"],
    ["/bin/dash", "-c", "/bin/dd if=/dev/zero of=z bs=4096 count=4 2>/dev/null &&"
     " /usr/bin/install -m 644 z y && /bin/chmod 600 y && /bin/mktemp -p . >/dev/null &&"
     " /usr/bin/mkfifo p && /bin/mknod q p && /bin/ls -l p q | /usr/bin/cut -c1 && /bin/rm -f z y"
     " p q tmp.*"],
    ["/bin/dash", "-c", "/usr/bin/printf 'b\\na\\n' | /usr/bin/tee t | /usr/bin/sort |"
     " /usr/bin/uniq -c >/dev/null && /usr/bin/shuf -n 1 t >/dev/null && /usr/bin/nl t |"
     " /usr/bin/paste - - >/dev/null && /usr/bin/factor 42 && /bin/rm t"],
    ["/bin/dash", "-c", "/usr/bin/yes | /usr/bin/head -2; /usr/bin/stdbuf -o0 /bin/echo x;"
     " /usr/bin/timeout 0.05 /bin/sleep 1; echo $?"],
]


def stillroom_command(stillroom, root, argv):
    return [stillroom, "-root", root, "-nozip", "-novideo", "-nosound", "-logENOSYS",
            "-uid", str(os.getuid()), "-gid", str(os.getgid()), "-w", "/work",
            "-env", "PATH=/bin:/usr/bin", "-env", "LANG=C", "-env", "HOME=/work"] + argv


def sweep(stillroom, root, lines, met):
    """Runs each line and adds what it met unserved to met (name -> set of programs)."""
    for argv in lines:
        result = subprocess.run(stillroom_command(stillroom, root, argv),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=TIME_LIMIT, env=_QUIET_HOST, errors="replace")
        found = _ENOSYS.findall(result.stderr)
        shown = " ".join(argv)[:100]
        print(f"status {result.returncode}: {shown}" +
              (f"  ENOSYS: {sorted({name for _, name, _ in found})}" if found else ""))
        for number, name, process in found:
            met.setdefault(f"{name} ({number})", set()).add(process)


def sample(lines, count, chooser):
    """COUNT of LINES chosen by CHOOSER, in their order in the list; all where COUNT is None."""
    if count is None or count >= len(lines):
        return lines
    return [lines[i] for i in sorted(chooser.sample(range(len(lines)), count))]


def main():
    stillroom, fetch_guest = sys.argv[1:3]
    options = sys.argv[3:]
    count, seed = None, None
    if options:
        if len(options) != 4 or options[0] != "--sample" or options[2] != "--seed":
            sys.exit(__doc__)
        count, seed = int(options[1]), int(options[3], 0)
        print(f"a sample of {count} lines of each list, seed {seed:#x}")
    chooser = random.Random(seed)
    busybox_lines = sample(BUSYBOX_LINES, count, chooser)
    coreutils_lines = sample(COREUTILS_LINES, count, chooser)
    fetched = subprocess.run([fetch_guest, "busybox"], capture_output=True, text=True)
    if fetched.returncode != 0:
        print("skipped: busybox is needed and",
              fetched.stderr.strip() or "it could not be fetched")
        return 77
    met = {}
    with tempfile.TemporaryDirectory(prefix="stillroom-enosys-") as top:
        root = os.path.join(top, "busybox")
        for folder in ("bin", "work", "tmp"):
            os.makedirs(os.path.join(root, folder))
        shutil.copy(fetched.stdout.strip(), os.path.join(root, "bin", "busybox"))
        sweep(stillroom, root, [["/bin/busybox", "sh", "-c", line] for line in busybox_lines],
              met)
        fetched_root = subprocess.run([fetch_guest, "root"], capture_output=True, text=True)
        if fetched_root.returncode == 0:
            root = os.path.join(top, "coreutils")
            shutil.copytree(fetched_root.stdout.strip(), root, symlinks=True,
                            copy_function=os.link)
            os.makedirs(os.path.join(root, "work"), exist_ok=True)
            os.makedirs(os.path.join(root, "tmp"), exist_ok=True)
            sweep(stillroom, root, coreutils_lines, met)
        else:
            print("coreutils left out:", fetched_root.stderr.strip())
    failures = []
    for call, processes in sorted(met.items()):
        name = call.split(" ")[0]
        if name in NOT_SERVED:
            print(f"met, not served on purpose: {call}: {NOT_SERVED[name]}")
        else:
            failures.append(f"answered -ENOSYS, served by Linux: {call} in "
                            f"{', '.join(sorted(processes))}")
    for failure in failures:
        print(failure)
    print(f"{len(met)} calls met unserved, {len(failures)} of them served by Linux")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
