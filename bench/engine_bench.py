#!/usr/bin/env python3
"""Whole-engine benchmark: speed, memory and first audio of the engine through its exports.

The engine speaks through qenprobe (the probe program that loads the engine library and
speaks through its exported interface, as any caller does), beside espeak-ng's Klatt
voice and flite's kal16 voice, on long texts made from the intelligibility benchmark's
sentences: a tuning text (intelligibility/sentences.txt) and a check text
(intelligibility/check-sentences.txt). Run by ./tessera bench; see bench/README.md.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
NATIVE_BUILD = TOP / "build" / "native"
ENGINE_FOLDER = NATIVE_BUILD / "engine-folder"
PROBE = NATIVE_BUILD / "tools" / "qenprobe" / "qenprobe"
# The native build without the formant synthesiser's AVX path: the portable path that every
# Windows build and every processor without AVX runs.
PORTABLE_BUILD = TOP / "build" / "native-portable"
SETS_FOLDER = Path(__file__).resolve().parent / "intelligibility"
TEXTS = {"tuning": SETS_FOLDER / "sentences.txt", "check": SETS_FOLDER / "check-sentences.txt"}
DEFAULT_OUT = TOP / "build" / "bench" / "engine"

SPEED_WORDS = 1000        # CPU per audio second, first audio of a short text
WALL_WORDS = 10000        # wall time to a WAV file
MEMORY_WORDS = (1000, 10000, 100000)
CALLGRIND_WORDS = 300     # instructions per audio second
RUN_TIMEOUT = 3600
HEADER_BYTES = 44         # a canonical WAV header


# ---- Texts -------------------------------------------------------------------------------

def sentence_lines(path):
    lines = [line.strip() for line in path.read_text(encoding="utf-8").splitlines()]
    return [line for line in lines if line and not line.startswith("#")]


def text_of(lines, words):
    """A text of at least WORDS words: the sentences in their order, again and again, one
    paragraph of ten sentences a line; whole sentences only."""
    out, line, count, k = [], [], 0, 0
    while count < words:
        sentence = lines[k % len(lines)]
        line.append(sentence)
        count += len(sentence.split())
        k += 1
        if len(line) == 10:
            out.append(" ".join(line))
            line = []
    if line:
        out.append(" ".join(line))
    return "\n".join(out) + "\n", count


# ---- Synthesisers ------------------------------------------------------------------------

@dataclass
class Synthesiser:
    key: str
    label: str
    argv: object  # (text file, wav path) -> command line
    memory: bool = True  # its peak memory at the longer lengths is measured


def engine(probe, folder, voice=None):
    def argv(text_file, wav):
        return ([str(probe), str(folder / "qen.so")] + (["--voice", voice] if voice else []) +
                ["-o", str(wav), "-f", str(text_file)])
    return argv


def espeak(text_file, wav):
    return ["espeak-ng", "-v", "en-us+klatt", "-w", str(wav), "-f", str(text_file)]


def flite(text_file, wav):
    return ["flite", "-voice", "kal16", "-o", str(wav), "-f", str(text_file)]


def synthesisers(voices, peers=True, probe=PROBE, folder=ENGINE_FOLDER, portable=()):
    synths = [Synthesiser("tessera" + (f"-{v}" if v else ""),
                          "tessera " + (v if v else "(default voice)"), engine(probe, folder, v))
              for v in voices]
    # The portable path's rows: the same voices through the native-portable build. Their
    # memory is the native build's (the same buffers), so only their speed is measured.
    portable_probe = PORTABLE_BUILD / "tools" / "qenprobe" / "qenprobe"
    synths += [Synthesiser("tessera-portable" + (f"-{v}" if v else ""),
                           "tessera " + (v if v else "default") + " portable",
                           engine(portable_probe, PORTABLE_BUILD / "engine-folder", v),
                           memory=False)
               for v in portable]
    if peers:
        synths.append(Synthesiser("espeak-klatt", "espeak-ng en-us+klatt", espeak))
        synths.append(Synthesiser("flite-kal16", "flite kal16", flite))
    return synths


# ---- WAV ---------------------------------------------------------------------------------

def wav_facts(head):
    """(sample rate, bytes per second, offset of the first data byte) of a WAV file's
    first bytes, walking its chunks; None when they are not a 16-bit PCM WAV header."""
    if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
        return None
    at, rate, per_second = 12, None, None
    while at + 8 <= len(head):
        ident, size = head[at:at + 4], int.from_bytes(head[at + 4:at + 8], "little")
        if ident == b"fmt " and at + 24 <= len(head):
            rate = int.from_bytes(head[at + 12:at + 16], "little")
            per_second = int.from_bytes(head[at + 16:at + 20], "little")
        if ident == b"data":
            return (rate, per_second, at + 8) if rate and per_second else None
        at += 8 + size + (size & 1)
    return None


# ---- One run -----------------------------------------------------------------------------

@dataclass
class Run:
    ok: bool = False
    reason: str = ""
    wall: float = 0.0          # seconds from start to exit
    cpu: float = 0.0           # user + system seconds of the process and its children
    peak_kb: int = 0           # peak resident memory
    audio: float = 0.0         # seconds of audio written
    first_audio: float = None  # seconds from start to the first audio byte (streamed runs)


def measured(argv, peak_file):
    """ARGV under GNU time, which writes the peak resident memory of the synthesiser
    alone to PEAK_FILE. (A process forked from this one would count the benchmark's own
    memory in its peak: the forked copy's pages are resident until it runs the program.)"""
    return ["/usr/bin/time", "-f", "%M", "-o", str(peak_file), "--"] + argv


def waited(process, start, run, peak_file):
    """Waits for PROCESS (measured()) with wait4, whose CPU figures are its own and its
    children's: its exit status, with the run's wall time, CPU and peak memory filled in."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    run.wall = time.monotonic() - start
    run.cpu = usage.ru_utime + usage.ru_stime
    try:
        run.peak_kb = int(peak_file.read_text().split()[-1])
    except (OSError, ValueError, IndexError):
        run.peak_kb = usage.ru_maxrss
    if process.returncode != 0:
        run.reason = f"exit status {process.returncode}: {last_line(process.stderr.read())}"
    return process.returncode == 0


def last_line(data):
    lines = [line.strip() for line in data.decode("utf-8", "replace").splitlines() if line.strip()]
    return lines[-1][:160] if lines else "no output"


def run_to_file(argv_for, folder):
    """Speaks into a WAV file in FOLDER (emptied first): wall time, CPU, peak memory, audio
    length, and the time to the first audio, when the bytes in the folder first pass a WAV
    header's (a synthesiser may write under a temporary name and rename at the end; each
    writes its header before or with its first samples)."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    wav = folder / "out.wav"
    run = Run()
    done = threading.Event()
    first = []

    def watch():
        while not done.is_set():
            try:
                size = sum(e.stat().st_size for e in os.scandir(folder) if e.is_file())
            except OSError:
                size = 0
            if size > HEADER_BYTES:
                first.append(time.monotonic() - start)
                return
            time.sleep(0.001)

    peak_file = folder.parent / (folder.name + ".peak")
    start = time.monotonic()
    process = subprocess.Popen(measured(argv_for(wav), peak_file), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    ok = waited(process, start, run, peak_file)
    done.set()
    watcher.join()
    if not ok:
        return run
    facts = None
    if wav.is_file():
        with wav.open("rb") as f:
            facts = wav_facts(f.read(4096))
    if not facts:
        run.reason = "no WAV file written"
        return run
    run.audio = (wav.stat().st_size - facts[2]) / facts[1]
    run.first_audio = first[0] if first else None
    run.ok = run.audio > 0
    if not run.ok:
        run.reason = "no audio"
    wav.unlink()
    return run


def first_audio_only(argv_for, folder):
    """The time to the first audio of a run that is stopped there (a long text's first
    audio in every round, without speaking all of it); None when none came."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    start = time.monotonic()
    process = subprocess.Popen(argv_for(folder / "out.wav"), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = None
    while process.poll() is None:
        try:
            size = sum(e.stat().st_size for e in os.scandir(folder) if e.is_file())
        except OSError:
            size = 0
        if size > HEADER_BYTES:
            first = time.monotonic() - start
            break
        time.sleep(0.001)
    if process.poll() is None:
        process.terminate()
    process.wait()
    shutil.rmtree(folder, ignore_errors=True)
    return first


def callgrind_instructions(argv, folder):
    """Instructions the whole process executed (every thread), by callgrind."""
    out = folder.parent / (folder.name + ".callgrind")
    out.unlink(missing_ok=True)
    run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + argv,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    if run.returncode != 0 or not out.is_file():
        return None, f"callgrind: exit status {run.returncode}: {last_line(run.stderr)}"
    for line in out.read_text(errors="replace").splitlines():
        if line.startswith("summary:") or line.startswith("totals:"):
            return int(line.split()[1]), ""
    return None, "callgrind wrote no total"


# ---- The benchmark -----------------------------------------------------------------------

@dataclass
class Figures:
    cpu_per_audio: list = field(default_factory=list)
    wall_10k: list = field(default_factory=list)
    first_short: list = field(default_factory=list)
    first_long: list = field(default_factory=list)
    peak_kb: dict = field(default_factory=dict)  # words -> kB
    instructions_per_audio: float = None
    notes: list = field(default_factory=list)


def measure(synths, half, args, folder):
    lines = sentence_lines(TEXTS[half])
    texts = {}
    for words in sorted({SPEED_WORDS, WALL_WORDS, CALLGRIND_WORDS, *args.memory_words}):
        text, count = text_of(lines, words)
        path = folder / f"{half}-{words}.txt"
        path.write_text(text, encoding="utf-8")
        texts[words] = path
    figures = {s.key: Figures() for s in synths}
    failed = set()
    longest = max(args.memory_words)

    def note(s, what, run):
        if not run.ok:
            figures[s.key].notes.append(f"{what}: {run.reason}")
            failed.add(s.key)
        return run.ok

    # Interleaved rounds: each synthesiser in turn, so that all meet the same spells of load.
    for round_ in range(args.rounds):
        for s in synths:
            if s.key in failed:
                continue
            f = figures[s.key]
            work = folder / s.key
            run = run_to_file(lambda wav: s.argv(texts[SPEED_WORDS], wav), work)
            if not note(s, f"{SPEED_WORDS} words", run):
                continue
            f.cpu_per_audio.append(run.cpu / run.audio)
            f.first_short.append(run.first_audio)
            f.peak_kb[SPEED_WORDS] = max(f.peak_kb.get(SPEED_WORDS, 0), run.peak_kb)
            if SPEED_WORDS == longest:
                f.first_long.append(run.first_audio)
            if not args.quick:
                run = run_to_file(lambda wav: s.argv(texts[WALL_WORDS], wav), work)
                if not note(s, f"{WALL_WORDS} words", run):
                    continue
                f.wall_10k.append(run.wall)
                f.peak_kb[WALL_WORDS] = max(f.peak_kb.get(WALL_WORDS, 0), run.peak_kb)
                if WALL_WORDS == longest:
                    f.first_long.append(run.first_audio)
            if longest not in (SPEED_WORDS, WALL_WORDS):
                f.first_long.append(
                    first_audio_only(lambda wav: s.argv(texts[longest], wav), work))
            print(f"  {half} round {round_ + 1}: {s.label} done", file=sys.stderr)
    # The longer texts once each: memory is not moved by load.
    for s in synths:
        if s.key in failed:
            continue
        f = figures[s.key]
        work = folder / s.key
        for words in args.memory_words:
            if words in f.peak_kb or not s.memory:
                continue
            run = run_to_file(lambda wav: s.argv(texts[words], wav), work)
            if not note(s, f"{words} words", run):
                break
            f.peak_kb[words] = run.peak_kb
            print(f"  {half}: {s.label} {words} words done", file=sys.stderr)
        if args.callgrind and s.key not in failed:
            # The audio length of the same text, from a plain run.
            run = run_to_file(lambda wav: s.argv(texts[CALLGRIND_WORDS], wav), work)
            if note(s, f"{CALLGRIND_WORDS} words", run):
                total, reason = callgrind_instructions(
                    s.argv(texts[CALLGRIND_WORDS], folder / f"{s.key}.callgrind.wav"), work)
                if total is None:
                    f.notes.append(reason)
                else:
                    f.instructions_per_audio = total / run.audio
    return figures


def fmt(value, spec):
    return format(value, spec) if value is not None else "n/a"


def least(values):
    values = [v for v in values if v is not None]
    return min(values) if values else None


def print_table(half, synths, figures, args):
    reference = figures.get("espeak-klatt")
    ref_cpu = least(reference.cpu_per_audio) if reference else None
    ref_ir = reference.instructions_per_audio if reference else None
    print(f"{half} text: minimums over {args.rounds} interleaved rounds; peak memory at "
          f"{max(args.memory_words)} words from one run")
    print()
    sizes = "/".join(f"{w // 1000}k" for w in args.memory_words)
    header = (f"{'synthesiser':<26} {'CPU s/audio s':>13} {'vs klatt':>8} "
              f"{'Minstr/audio s':>14} {'vs klatt':>8} {'10k words s':>11} "
              f"{'peak MB ' + sizes:>22} {'first audio 1k/' + sizes.split('/')[-1]:>20}")
    print(header)
    for s in synths:
        f = figures[s.key]
        cpu = least(f.cpu_per_audio)
        ir = f.instructions_per_audio
        peaks = "/".join(fmt(f.peak_kb[w] / 1024 if w in f.peak_kb else None, ".1f")
                         for w in args.memory_words)
        first = f"{fmt(least(f.first_short), '.3f')}/{fmt(least(f.first_long), '.3f')} s"
        print(f"{s.label:<26} {fmt(cpu, '.4f'):>13} "
              f"{fmt(cpu / ref_cpu if cpu and ref_cpu else None, '.2f'):>8} "
              f"{fmt(ir / 1e6 if ir else None, '.1f'):>14} "
              f"{fmt(ir / ref_ir if ir and ref_ir else None, '.2f'):>8} "
              f"{fmt(least(f.wall_10k), '.2f'):>11} {peaks:>22} {first:>20}")
    for s in synths:
        for n in figures[s.key].notes:
            print(f"{s.label}: {n}")


def build(presets):
    steps = []
    for preset in presets:
        if not (TOP / "build" / preset / "build.ninja").is_file():
            steps.append(["cmake", "--preset", preset])
        steps.append(["cmake", "--build", "--preset", preset, "-j", "2",
                      "--target", "qenprobe", "engine_folder"])
    for step in steps:
        if subprocess.run(step, cwd=TOP, stdout=sys.stderr, stderr=sys.stderr).returncode != 0:
            sys.exit(f"engine_bench: {' '.join(step)} failed")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--halves", default="check",
                        help="texts to run, comma-separated: tuning, check (default check)")
    parser.add_argument("--voices", default="default,1.1",
                        help="engine voices, COUNTRY.VARIANT or 'default' (default default,1.1)")
    parser.add_argument("--portable", default="default",
                        help="engine voices also measured through the native-portable build "
                             "(the formant synthesiser without its AVX path), comma-separated; "
                             "'' for none (default: default; none with --probe)")
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds (default 3)")
    parser.add_argument("--memory-words", default=",".join(map(str, MEMORY_WORDS)),
                        help="text lengths whose peak memory is measured (default "
                             "1000,10000,100000)")
    parser.add_argument("--no-callgrind", dest="callgrind", action="store_false",
                        help="leave out the instruction counts")
    parser.add_argument("--no-peers", action="store_true",
                        help="the engine alone, without espeak-ng and flite")
    parser.add_argument("--quick", action="store_true",
                        help="leave out the 10 000-word runs to a file")
    parser.add_argument("--probe", type=Path,
                        help="another build's qenprobe (with --engine-folder; nothing is built)")
    parser.add_argument("--engine-folder", type=Path,
                        help="another build's engine folder, holding qen.so")
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT, help="working folder")
    args = parser.parse_args(argv)
    halves = [h for h in args.halves.split(",") if h]
    if not halves or any(h not in TEXTS for h in halves) or args.rounds < 1:
        parser.error("--halves takes tuning and check; --rounds at least 1")
    try:
        args.memory_words = sorted({int(w) for w in args.memory_words.split(",") if w})
    except ValueError:
        parser.error("--memory-words takes numbers of words")
    tools = ["/usr/bin/time"] + (["valgrind"] if args.callgrind else [])
    tools += [] if args.no_peers else ["espeak-ng", "flite"]
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        sys.exit(f"engine_bench: missing {', '.join(missing)} (scripts/bootstrap installs them)")
    if bool(args.probe) != bool(args.engine_folder):
        parser.error("--probe and --engine-folder go together")
    # Another build (--probe) is measured alone: its portable twin is not this tree's.
    portable = [] if args.probe else [None if v == "default" else v
                                      for v in args.portable.split(",") if v]
    if not args.probe:
        build(["native"] + (["native-portable"] if portable else []))
    voices = [None if v == "default" else v for v in args.voices.split(",") if v]
    synths = synthesisers(voices, not args.no_peers, (args.probe or PROBE).resolve(),
                          (args.engine_folder or ENGINE_FOLDER).resolve(), portable)
    args.out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=args.out) as work:
        for half in halves:
            folder = Path(work) / half
            folder.mkdir()
            figures = measure(synths, half, args, folder)
            print_table(half, synths, figures, args)
            print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
