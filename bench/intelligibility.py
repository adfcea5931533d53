#!/usr/bin/env python3
"""Intelligibility benchmark: how much of what a synthesiser says a speech recogniser hears.

Two fixed sets of utterances (random digit strings written as words, and everyday
sentences from bench/intelligibility/sentences.txt) are spoken by the engine and, in the
same run, by espeak-ng's Klatt voice. Every file is converted with sox to 16 kHz mono
16-bit and recognised by pocketsphinx_batch: the digits against a grammar that admits only
digit words, the sentences with the general US English language model. The score is the
word error rate against the text that was spoken. Run by ./tessera bench; see
bench/README.md for how to read the figures.
"""

import argparse
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent

# The engine's speaking command, run from the top of the repository as
# ENGINE_SAY -o FILE.wav TEXT (the default voice at 22050 Hz). Change it here, or set
# TESSERA_BENCH_SAY for one run.
ENGINE_SAY = os.environ.get("TESSERA_BENCH_SAY", "./tessera say")

MODEL = Path("/usr/share/pocketsphinx/model/en-us")
SENTENCES = Path(__file__).resolve().parent / "intelligibility" / "sentences.txt"
DEFAULT_OUT = TOP / "build" / "bench" / "intelligibility"

DIGIT_WORDS = ("zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine")
DIGIT_SEED = 20250607
DIGIT_COUNT = 40
DIGIT_SHORTEST, DIGIT_LONGEST = 4, 8

RECOGNISER_RATE = 16000
# Every utterance gets this much silence before and after it, so that the recogniser's
# silence detection and cepstral mean see some background, as in a recording.
PAD_SECONDS = 0.3
# Synthesisers write exact digital silence, which no recording holds: its log energies
# would dominate the recogniser's cepstral mean. The recogniser adds half-bit noise
# (dither) to every file, from a fixed seed so that every run hears the same.
RECOGNISER_OPTIONS = ["-dither", "yes", "-seed", "1"]
# Audio shorter than this is a failed synthesis, not an utterance to recognise.
SHORTEST_SAMPLES = RECOGNISER_RATE // 10
SYNTH_TIMEOUT = 600


# ---- Scoring ---------------------------------------------------------------------------

_ALTERNATE = re.compile(r"\(\d+\)$")
_NOT_WORD = re.compile(r"[^a-z0-9']+")


def normalise(text):
    """The words of a transcript: lower case, punctuation gone, recogniser markup dropped.

    Filler tokens such as <sil> or [NOISE] and pronunciation variants such as "the(2)"
    are the recogniser's markup, not words. Apostrophes inside words stay ("don't");
    hyphens and other punctuation separate words.
    """
    words = []
    for token in text.lower().split():
        if (token[0], token[-1]) in (("<", ">"), ("[", "]")):
            continue
        token = _ALTERNATE.sub("", token)
        for word in _NOT_WORD.split(token):
            word = word.strip("'")
            if word:
                words.append(word)
    return words


@dataclass
class Errors:
    substitutions: int = 0
    deletions: int = 0
    insertions: int = 0

    @property
    def total(self):
        return self.substitutions + self.deletions + self.insertions

    def __add__(self, other):
        return Errors(self.substitutions + other.substitutions,
                      self.deletions + other.deletions,
                      self.insertions + other.insertions)


def word_errors(reference, hypothesis):
    """Word-level Levenshtein alignment of two word lists: the fewest substitutions,
    deletions (reference words missing) and insertions (extra hypothesis words) that turn
    the reference into the hypothesis. Among alignments of equal cost, the one with the
    most substitutions is reported."""
    # Each cell: (cost, -substitutions, deletions, insertions) so that min() breaks ties.
    previous = [(j, 0, 0, j) for j in range(len(hypothesis) + 1)]
    for i, ref_word in enumerate(reference, 1):
        current = [(i, 0, i, 0)]
        for j, hyp_word in enumerate(hypothesis, 1):
            c, s, d, n = previous[j - 1]
            if ref_word == hyp_word:
                diagonal = (c, s, d, n)
            else:
                diagonal = (c + 1, s - 1, d, n)
            c, s, d, n = previous[j]
            delete = (c + 1, s, d + 1, n)
            c, s, d, n = current[j - 1]
            insert = (c + 1, s, d, n + 1)
            current.append(min(diagonal, delete, insert))
        previous = current
    _, s, d, n = previous[-1]
    return Errors(-s, d, n)


def error_rate(errors, reference_words):
    """Word error rate in percent; None when there is nothing to score."""
    return 100.0 * errors.total / reference_words if reference_words else None


# ---- The utterance sets ----------------------------------------------------------------

@dataclass
class Utterance:
    ident: str
    text: str       # what the synthesiser is given
    reference: str  # what a listener should hear


def digit_strings(seed=DIGIT_SEED, count=DIGIT_COUNT):
    """The digit set: COUNT strings of DIGIT_SHORTEST..DIGIT_LONGEST digits from a 32-bit
    linear congruential generator of our own (so the set never depends on a library's
    generator), written as words: "four seven zero one"."""
    state = seed & 0xFFFFFFFF

    def draw(n):
        nonlocal state
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        return (state >> 16) % n

    utterances = []
    for k in range(count):
        length = DIGIT_SHORTEST + draw(DIGIT_LONGEST - DIGIT_SHORTEST + 1)
        words = " ".join(DIGIT_WORDS[draw(10)] for _ in range(length))
        utterances.append(Utterance(f"d{k + 1:02d}", words, words))
    return utterances


def sentences(path=SENTENCES):
    lines = [line.strip() for line in path.read_text(encoding="utf-8").splitlines()]
    lines = [line for line in lines if line and not line.startswith("#")]
    return [Utterance(f"s{k + 1:02d}", line, line) for k, line in enumerate(lines)]


def digit_grammar():
    return ("#JSGF V1.0;\n\ngrammar digits;\n\npublic <digits> = ( "
            + " | ".join(DIGIT_WORDS) + " )+ ;\n")


# ---- Synthesisers ----------------------------------------------------------------------

@dataclass
class Synthesiser:
    key: str          # folder name under the output folder
    label: str        # name in the table
    argv: object      # (text, wav path) -> command line
    effects: list = field(default_factory=list)  # sox effects after the conversion
    sequential: bool = False  # one utterance at a time (the engine's command may build)


def engine(voice=None):
    """The engine's command, with the default voice or the voice named (COUNTRY.VARIANT)."""
    def argv(text, wav):
        chosen = ["--voice", voice] if voice else []
        return shlex.split(ENGINE_SAY) + chosen + ["-o", str(wav), text]
    return argv


def espeak(voice):
    def argv(text, wav):
        return ["espeak-ng"] + (["-v", voice] if voice else []) + ["-w", str(wav), text]
    return argv


def benchmark_synthesisers():
    return [
        # The default voice (UK English) and a US English voice: the recogniser's models
        # are American English, so the US voice is the fairer comparison with espeak-ng's
        # US English voice, and the default voice is what a user hears first.
        Synthesiser("tessera", "tessera", engine(), sequential=True),
        Synthesiser("tessera-us", "tessera en-US 1.2", engine("1.2"), sequential=True),
        # The US unit voice Kal: recorded diphones (voices/unit-voice) in place of a rule voice.
        Synthesiser("tessera-units", "tessera en-US 1.1 units", engine("1.1"),
                    sequential=True),
        Synthesiser("espeak-klatt", "espeak-ng en-us+klatt", espeak("en-us+klatt")),
    ]


def validation_synthesisers():
    """The harness's own check: espeak-ng's voices as references, and audio that carries
    no words (time-reversed, silenced), which must score badly."""
    return [
        Synthesiser("espeak-default", "espeak-ng (default voice)", espeak(None)),
        Synthesiser("espeak-en-us", "espeak-ng en-us", espeak("en-us")),
        Synthesiser("espeak-klatt", "espeak-ng en-us+klatt", espeak("en-us+klatt")),
        Synthesiser("klatt-reversed", "en-us+klatt time-reversed", espeak("en-us+klatt"),
                    ["reverse"]),
        Synthesiser("klatt-silenced", "en-us+klatt silenced", espeak("en-us+klatt"),
                    ["vol", "0"]),
    ]


# ---- Running ---------------------------------------------------------------------------

def last_line(text):
    """The last line a failing program printed, shortened for the table's notes."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    line = lines[-1] if lines else "no output"
    return line if len(line) <= 160 else line[:157] + "..."


def synthesise(synth, utterance, folder):
    """Speaks one utterance and converts it for the recogniser. Returns None on success,
    else the reason for the failure."""
    wav = folder / f"{utterance.ident}.wav"
    raw = folder / f"{utterance.ident}.raw"
    try:
        run = subprocess.run(synth.argv(utterance.text, wav), cwd=TOP, capture_output=True,
                             text=True, timeout=SYNTH_TIMEOUT)
    except (OSError, subprocess.TimeoutExpired) as e:
        return str(e)
    if run.returncode != 0:
        return f"exit status {run.returncode}: {last_line(run.stderr or run.stdout)}"
    if not wav.is_file():
        return "no WAV file written"
    # -D: no dither, so every run gives the same samples.
    convert = ["sox", "-D", str(wav), "-t", "raw", "-r", str(RECOGNISER_RATE), "-c", "1",
               "-b", "16", "-e", "signed-integer", "-L", str(raw)] + synth.effects + \
        ["pad", str(PAD_SECONDS), str(PAD_SECONDS)]
    run = subprocess.run(convert, capture_output=True, text=True)
    if run.returncode != 0:
        return f"sox cannot convert it: {last_line(run.stderr)}"
    if raw.stat().st_size < 2 * (SHORTEST_SAMPLES + 2 * PAD_SECONDS * RECOGNISER_RATE):
        return "less than 0.1 s of audio"
    return None


def synthesise_all(synth, sets, out, pool):
    """Speaks every utterance of every set into OUT/key/set. Returns the failures by
    (set, id), and why the synthesiser is absent when it cannot speak at all (it fails on
    the very first utterance), else "". A sequential synthesiser speaks one utterance at
    a time, in this thread."""
    work = [(name, u, out / synth.key / name) for name, us in sets.items() for u in us]
    for folder in {folder for _, _, folder in work}:
        folder.mkdir(parents=True, exist_ok=True)
    first = synthesise(synth, work[0][1], work[0][2])
    if first:
        return {}, first
    if synth.sequential:
        reasons = [synthesise(synth, u, folder) for _, u, folder in work[1:]]
    else:
        futures = [pool.submit(synthesise, synth, u, folder) for _, u, folder in work[1:]]
        reasons = [f.result() for f in futures]
    return {(name, u.ident): r for (name, u, _), r in zip(work[1:], reasons) if r}, ""


_HYP_LINE = re.compile(r"^(.*?)\s*\((\S+)\s+-?\d+\)\s*$")


def recognise(folder, idents, grammar_or_lm):
    """Runs pocketsphinx_batch once over the converted files of IDENTS in FOLDER and
    returns the hypothesis of each."""
    ctl = folder / "recognise.ctl"
    hyp = folder / "recognise.hyp"
    log = folder / "recognise.log"
    ctl.write_text("".join(f"{i}\n" for i in idents))
    command = ["pocketsphinx_batch", "-adcin", "yes", "-cepdir", str(folder), "-cepext", ".raw",
               "-input_endian", "little", "-samprate", str(RECOGNISER_RATE),
               "-ctl", str(ctl), "-hyp", str(hyp), "-logfn", str(log),
               "-hmm", str(MODEL / "en-us"), "-dict", str(MODEL / "cmudict-en-us.dict")]
    command += RECOGNISER_OPTIONS + grammar_or_lm
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0 or not hyp.is_file():
        raise RuntimeError(f"pocketsphinx_batch failed in {folder} (see {log}): "
                           f"{last_line(run.stderr)}")
    found = {}
    for line in hyp.read_text().splitlines():
        m = _HYP_LINE.match(line)
        if m:
            found[m.group(2)] = m.group(1)
    missing = [i for i in idents if i not in found]
    if missing:
        raise RuntimeError(f"pocketsphinx_batch gave no hypothesis for {', '.join(missing)} "
                           f"in {folder} (see {log})")
    return found


@dataclass
class Row:
    set_name: str
    synth: Synthesiser
    utterances: int
    reference_words: int = 0
    errors: Errors = field(default_factory=Errors)
    failed: int = 0
    absent: str = ""  # why the synthesiser gave nothing, when it gave nothing


def check_tools():
    missing = [t for t in ("sox", "espeak-ng", "pocketsphinx_batch") if not shutil.which(t)]
    if not (MODEL / "en-us" / "mdef").is_file():
        missing.append("pocketsphinx-en-us")
    if missing:
        sys.exit(f"intelligibility: missing {', '.join(missing)} (scripts/bootstrap installs "
                 "them)")


def empty_folder(out):
    """Empties the working folder, so that no file of an earlier run can stand in for a
    failed one. A folder that holds anything but an earlier run's files is left alone."""
    grammar = out / "digits.gram"
    if out.exists():
        if any(out.iterdir()) and not grammar.is_file():
            raise RuntimeError(f"{out} is not empty and holds no earlier run (no "
                               f"{grammar.name}); give --out an empty or new folder")
        shutil.rmtree(out)
    out.mkdir(parents=True)
    return grammar


def run_benchmark(synths, out, jobs):
    sets = {"digits": digit_strings(), "sentences": sentences()}
    grammar = empty_folder(out)
    grammar.write_text(digit_grammar())
    decoders = {"digits": ["-jsgf", str(grammar)],
                "sentences": ["-lm", str(MODEL / "en-us.lm.bin")]}

    def in_turn(group):
        return {s.key: synthesise_all(s, sets, out, pool) for s in group}

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool, \
            concurrent.futures.ThreadPoolExecutor(len(synths)) as chains:
        # One chain per parallel synthesiser, which hands its utterances to the pool, and
        # one chain for all sequential ones, which speak in turn (their command may build,
        # and two builds must not run at once).
        sequential = [s for s in synths if s.sequential]
        chained = [chains.submit(in_turn, [s]) for s in synths if not s.sequential]
        if sequential:
            chained.append(chains.submit(in_turn, sequential))
        spoken = {}
        for f in chained:
            spoken.update(f.result())
        recognitions = {}
        for s in synths:
            failures, absent = spoken[s.key]
            for name, us in sets.items():
                idents = [u.ident for u in us if (name, u.ident) not in failures]
                if idents and not absent:
                    recognitions[(s.key, name)] = pool.submit(
                        recognise, out / s.key / name, idents, decoders[name])
        heard = {key: f.result() for key, f in recognitions.items()}

    rows = []
    with open(out / "hypotheses.tsv", "w", encoding="utf-8") as listing:
        listing.write("set\tsynthesiser\tid\terrors\twords\treference\thypothesis\n")
        for name, us in sets.items():
            for s in synths:
                failures, absent = spoken[s.key]
                row = Row(name, s, len(us), absent=absent)
                rows.append(row)
                if absent:
                    continue
                for u in us:
                    ref = normalise(u.reference)
                    failure = failures.get((name, u.ident))
                    if failure:
                        hyp_text, hyp = f"[synthesis failed: {failure}]", []
                    else:
                        hyp_text = heard[(s.key, name)][u.ident]
                        hyp = normalise(hyp_text)
                    e = word_errors(ref, hyp)
                    row.reference_words += len(ref)
                    row.errors = row.errors + e
                    row.failed += bool(failure)
                    listing.write(f"{name}\t{s.label}\t{u.ident}\t{e.total}\t{len(ref)}\t"
                                  f"{u.reference}\t{hyp_text}\n")
    return rows


def print_table(rows):
    header = (f"{'set':<10} {'utterances':>10}  {'synthesiser':<27} {'words':>5} "
              f"{'sub':>4} {'del':>4} {'ins':>4} {'failed':>6} {'WER':>7}")
    print(header)
    print("-" * len(header))
    for r in rows:
        lead = f"{r.set_name:<10} {r.utterances:>10}  {r.synth.label:<27}"
        if r.absent:
            print(f"{lead} {'':>5} {'':>4} {'':>4} {'':>4} {'':>6} {'n/a':>7}")
            continue
        e = r.errors
        print(f"{lead} {r.reference_words:>5} {e.substitutions:>4} {e.deletions:>4} "
              f"{e.insertions:>4} {r.failed:>6} {error_rate(e, r.reference_words):>6.1f}%")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--validate", action="store_true",
                        help="check the harness: espeak-ng's voices, and time-reversed and "
                             "silenced audio that must score badly (the engine is not run)")
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT,
                        help=f"working folder, emptied first (default {DEFAULT_OUT})")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="parallel synthesis and recognition processes")
    args = parser.parse_args(argv)
    check_tools()

    synths = validation_synthesisers() if args.validate else benchmark_synthesisers()
    start = time.monotonic()
    try:
        rows = run_benchmark(synths, args.out.resolve(), max(1, args.jobs))
    except RuntimeError as e:
        sys.exit(f"intelligibility: {e}")
    print(f"word error rates: pocketsphinx at {RECOGNISER_RATE} Hz; digits against a digit "
          "grammar, sentences with the en-us language model")
    print_table(rows)
    for label, reason in dict((r.synth.label, r.absent) for r in rows if r.absent).items():
        print(f"{label}: n/a, it did not speak ({reason})")
    print(f"per-utterance hypotheses: {args.out / 'hypotheses.tsv'}")
    print(f"time: {time.monotonic() - start:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
