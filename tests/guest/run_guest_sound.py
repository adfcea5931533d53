#!/usr/bin/env python3
"""The sound devices under the emulator with SDL's disk audio driver, which writes what
would be played to a file:

    run_guest_sound.py STILLROOM PROGRAM EXPECTED

The program (sound.c) runs as /bin/<name> of a fresh root with sound on. Its output must
match EXPECTED; the tone it wrote to /dev/dsp, 8-bit mono at 11025 Hz, must come out of the
device at the host rate of 44100 Hz, 8-bit mono, whole and non-silent, and agree with the
same tone (kept by the program in tone.u8) resampled to that rate by sox.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

from guestrun import environment_entries, finish, run_stillroom, tail

# The emulator's log lines of the sound devices and the disk driver's notice, dropped
# before the output is compared.
_SOUND_LOG = re.compile(r"^(openAudio: .*|SNDCTL_\w+ was(n't)? expecting .*|"
                        r"DevDsp::ioctl was not expecting .*|Unhandled midi msg: .*|"
                        r"CRITICAL: .*)$")
_OPEN = re.compile(r"openAudio: freq=(\d+)\(got (\d+)\) format=([0-9a-f]+)\(got ([0-9a-f]+)\) "
                   r"channels=(\d+)\(got (\d+)\)")
HOST_RATE = 44100
SILENCE = 0x80  # of unsigned 8-bit samples
# A run of silence this long is a gap in the playing (the queue ran dry), not the tone.
GAP = 32


def without_gaps(samples):
    """The samples with every run of at least GAP silent samples taken out."""
    kept = bytearray()
    i = 0
    while i < len(samples):
        j = i
        while j < len(samples) and samples[j] == SILENCE:
            j += 1
        if j - i < GAP:
            kept += samples[i:j]
        if j < len(samples):
            kept.append(samples[j])
        i = j + 1
    return bytes(kept)


def correlation(a, b, lag, start, count):
    """Normalised correlation of a[start + k] and b[start + k + lag], samples centred."""
    sab = saa = sbb = 0
    for k in range(start, start + count):
        x = a[k] - SILENCE
        y = b[k + lag] - SILENCE
        sab += x * y
        saa += x * x
        sbb += y * y
    return sab / math.sqrt(saa * sbb) if saa and sbb else 0.0


def rms(samples):
    return math.sqrt(sum((s - SILENCE) ** 2 for s in samples) / max(1, len(samples)))


def check_capture(played, reference):
    """The failures of the played samples against the reference."""
    failures = []
    if abs(len(played) - len(reference)) > len(reference) // 100:
        failures.append(f"{len(played)} samples played, the tone resampled has {len(reference)}")
    if rms(played) < 30:
        failures.append(f"the playing is near silent (rms {rms(played):.1f})")
    count = min(len(played), len(reference)) - 200
    if count <= 0:
        return failures + ["too little played to compare"]
    # The best alignment within 50 samples, over the first tenth of a second.
    lag = max(range(-50, 51), key=lambda d: correlation(reference, played, d, 100, 4000))
    whole = correlation(reference, played, lag, 100, count - 100)
    if whole < 0.95:
        failures.append(f"the playing agrees with the resampled tone only to {whole:.3f} "
                        f"(at a shift of {lag} samples)")
    level = rms(played) / rms(reference)
    if not 0.8 < level < 1.25:
        failures.append(f"the playing's level is {level:.2f} of the resampled tone's")
    return failures


def main():
    stillroom, program, expected_path = sys.argv[1:4]
    name = os.path.basename(program)
    with open(expected_path) as f:
        expected = f.read()
    failures = []
    with tempfile.TemporaryDirectory(prefix="stillroom-sound-") as top:
        root = os.path.join(top, "root")
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "work"))
        shutil.copy(program, os.path.join(root, "bin", name))
        capture = os.path.join(top, "capture.u8")
        run = run_stillroom(stillroom, root, "/bin/" + name, [], environment_entries(),
                            work_dir="/work", sound=True,
                            host_environment={"SDL_AUDIODRIVER": "disk",
                                              "SDL_DISKAUDIOFILE": capture})
        output = "".join(line for line in run.stdout.splitlines(keepends=True)
                         if not _SOUND_LOG.match(line.rstrip("\n")))
        if output != expected or run.returncode != 0:
            failures.append(f"{name}: exit status {run.returncode}, output:\n{output}\n"
                            f"expected:\n{expected}\n" + tail(run))
        opened = _OPEN.search(run.log)
        if not opened:
            failures.append("the output was never opened\n" + tail(run))
        elif opened.groups() != ("11025", str(HOST_RATE), "8", "8", "1", "1"):
            failures.append(f"opened as {opened.group(0)}, not 11025 Hz 8-bit mono played at "
                            f"{HOST_RATE} Hz 8-bit mono")
        tone = os.path.join(root, "work", "tone.u8")
        if not failures:
            reference = os.path.join(top, "reference.u8")
            raw = ["-t", "raw", "-e", "unsigned-integer", "-b", "8", "-c", "1"]
            subprocess.run(["sox"] + raw + ["-r", "11025", tone] + raw +
                           ["-r", str(HOST_RATE), reference], check=True)
            with open(capture, "rb") as f:
                played = without_gaps(f.read())
            with open(reference, "rb") as f:
                resampled = f.read()
            failures += check_capture(played, resampled)
    return finish(failures, 1)


if __name__ == "__main__":
    sys.exit(main())
