#!/usr/bin/env python3
"""The stand-alone emulator program as its users meet it.

    program_test.py STILLROOM
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAILED:", what)


def run(program, args, env):
    done = subprocess.run([program] + args, capture_output=True, text=True, env=env, timeout=60)
    return done.returncode, done.stdout + done.stderr


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "root")
        os.mkdir(root)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy",
                   XDG_DATA_HOME=os.path.join(scratch, "data"))
        local = os.path.join(scratch, "data", "Stillroom")

        status, out = run(program, ["--help"], env)
        check(status == 0, "--help exits 0")
        for option in ("-root", "-zip", "-nozip", "-mount_drive", "-novideo", "-resolution"):
            check(option in out, "--help lists " + option)

        status, out = run(program, ["-root", root, "-nozip", "-novideo", "-nosound"], env)
        check(status == 0, "nothing to run exits 0 (%d)" % status)
        check("Stillroom shutdown" in out, "nothing to run logs the shutdown line")

        status, out = run(program, ["-root", os.path.join(scratch, "missing"), "-novideo"], env)
        check(status == 1, "a missing root exits 1")
        check("root %s does not exist" % os.path.join(scratch, "missing") in out,
              "a missing root is named")

        status, out = run(program, ["-novideo", "-nosuchoption"], env)
        check(status == 1, "an unknown option exits 1")
        check("unknown option -nosuchoption" in out, "an unknown option is named")

        # A program that is not there, or not a program: exit 1 with the reason.
        status, out = run(program, ["-root", root, "-novideo", "-nosound", "/bin/true"], env)
        check(status == 1, "a missing guest program exits 1 (%d)" % status)
        check("Could not find /bin/true" in out, "a missing guest program is named")
        with open(os.path.join(root, "notes.txt"), "w") as f:
            f.write("not a program\n")
        status, out = run(program, ["-root", root, "-novideo", "-nosound", "/notes.txt"], env)
        check(status == 1, "a file that is no program exits 1 (%d)" % status)
        check("/notes.txt is not a program that can run here" in out,
              "a file that is no program is named")

        # A zip image is read and laid over the root before the guest command is tried; its
        # files stay in the image.
        image = os.path.join(scratch, "image.zip")
        with zipfile.ZipFile(image, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("etc/issue", "from the image\n")
        status, out = run(program, ["-root", root, "-zip", image, "-novideo", "-nosound",
                                    "/bin/true"], env)
        check("Using zip file system: %s" % image in out, "-zip names its image")
        check(re.search(r"Loaded %s in \d+ ms" % re.escape(image), out) is not None,
              "-zip loads its image (%s)" % out)
        check(not os.path.exists(os.path.join(root, "etc", "issue")), "the image is not unpacked")
        status, out = run(program, ["-root", root, "-zip", os.path.join(scratch, "none.zip"),
                                    "-novideo", "-nosound", "/bin/true"], env)
        check("Could not load zip file: %s" % os.path.join(scratch, "none.zip") in out,
              "a missing image is named")

        # The relaunch file: a fresh one replaces the arguments and is deleted; an old one is
        # deleted and ignored. The fresh stamp lies a few seconds ahead, since a loaded machine
        # (or a sanitizer build) can take longer than the one second of freshness to start.
        os.makedirs(local, exist_ok=True)
        relaunch = os.path.join(local, "args.txt")
        for age, expected in ((-40, 0), (20, 1)):
            stamp = int(time.time() * 10) - age
            with open(relaunch, "w") as f:
                f.write("%d\n-root\n%s\n-nozip\n-novideo\n-nosound\n" % (stamp, root))
            status, out = run(program, ["-novideo", "-nosuchoption"], env)
            check(status == expected, "relaunch file %d tenths old: exit %d (%d)"
                  % (age, expected, status))
            check(not os.path.exists(relaunch), "the relaunch file is deleted")

    print("%d passed, %d failed" % (0 if FAILURES else 1, 1 if FAILURES else 0))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
