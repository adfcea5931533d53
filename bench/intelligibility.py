#!/usr/bin/env python3
"""Intelligibility benchmark: how much of what a synthesiser says a speech recogniser hears.

Two halves of fixed utterances, each a set of random digit strings written as words and a
set of everyday sentences (bench/intelligibility/): a tuning half, which the voices were
tuned on, and a check half, which no voice was tuned on. The engine, at every output rate,
and espeak-ng's Klatt voice speak them in the same run. Every file is converted with sox
to 16 kHz mono 16-bit and recognised by pocketsphinx_batch, once per recogniser seed: the
digits against a grammar that admits only digit words, the sentences with the general US
English language model. The score is the word error rate against the text that was
spoken, as the mean over the seeds with its spread. Run by ./tessera bench; see
bench/README.md for how to read the figures.
"""

import argparse
import concurrent.futures
import dataclasses
import math
import os
import random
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
# ENGINE_SAY [--voice ID] [--rate R] -o FILE.wav -- TEXT. Empty: the native build's
# qentool over the build's engine folder, built first (what ./tessera say runs). Set
# TESSERA_BENCH_SAY to measure another command, such as qentool over another engine
# folder; such a command may build, so its utterances are spoken one at a time.
ENGINE_SAY = os.environ.get("TESSERA_BENCH_SAY", "")
NATIVE_BUILD = TOP / "build" / "native"
BUILT_SAY = [str(NATIVE_BUILD / "tools" / "qentool" / "qentool"), "say",
             "--engine", str(NATIVE_BUILD / "engine-folder")]

MODEL = Path("/usr/share/pocketsphinx/model/en-us")
SETS_FOLDER = Path(__file__).resolve().parent / "intelligibility"
SENTENCES = SETS_FOLDER / "sentences.txt"
CHECK_SENTENCES = SETS_FOLDER / "check-sentences.txt"
WIDE_SENTENCES = SETS_FOLDER / "wide-sentences.txt"
DEFAULT_OUT = TOP / "build" / "bench" / "intelligibility"

DIGIT_WORDS = ("zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine")
DIGIT_SEED = 20250607
CHECK_DIGIT_SEED = 20261214
WIDE_DIGIT_SEED = 20261217
DIGIT_COUNT = 40
WIDE_DIGIT_COUNT = 120
DIGIT_SHORTEST, DIGIT_LONGEST = 4, 8


@dataclass(frozen=True)
class Half:
    name: str
    digit_seed: int
    sentences: Path
    digit_count: int = DIGIT_COUNT


# The tuning half is what the voices were tuned on (and may be tuned on); the check half
# was written apart and is only ever measured.
HALVES = (Half("tuning", DIGIT_SEED, SENTENCES), Half("check", CHECK_DIGIT_SEED, CHECK_SENTENCES))
# A wider set on the tuning side, run only when asked for: four to five times the tuning
# half's words, so that a tuning step's gain or loss stands out of the recogniser's spread
# (one misheard sentence moves the tuning half's figure by a point or more).
WIDE = Half("wide", WIDE_DIGIT_SEED, WIDE_SENTENCES, WIDE_DIGIT_COUNT)
KINDS = ("digits", "sentences")

RECOGNISER_RATE = 16000
# Every utterance gets this much silence before and after it, so that the recogniser's
# silence detection and cepstral mean see some background, as in a recording.
PAD_SECONDS = 0.3
# Synthesisers write exact digital silence, which no recording holds: its log energies
# would dominate the recogniser's cepstral mean. The recogniser adds half-bit noise
# (dither) to every file. Which noise it adds moves a sentence figure by several points,
# so every figure is decoded once per seed of the dither and given as the mean over the
# seeds with their spread; the seeds are fixed, so every run hears the same.
RECOGNISER_OPTIONS = ["-dither", "yes"]
SEED_COUNT = 5
# The engine's output rates; its default rate is the last.
RATES = (8000, 11025, 16000, 22050)
ENGINE_RATE = 22050
# Audio shorter than this is a failed synthesis, not an utterance to recognise.
SHORTEST_SAMPLES = RECOGNISER_RATE // 10
SYNTH_TIMEOUT = 600
# At most this many synthesis and recognition processes at once by default.
DEFAULT_JOBS = min(3, len(os.sched_getaffinity(0)))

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



def mean_and_spread(values):
    """The mean of VALUES and their sample standard deviation (0 for a single value)."""
    n = len(values)
    mean = sum(values) / n
    if n < 2:
        return mean, 0.0
    return mean, math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))


# ---- The utterance sets ----------------------------------------------------------------

@dataclass
class Utterance:
    ident: str
    text: str       # what the synthesiser is given
    reference: str  # what a listener should hear


def digit_strings(seed=DIGIT_SEED, count=DIGIT_COUNT):
    """A digit set: COUNT strings of DIGIT_SHORTEST..DIGIT_LONGEST digits from a 32-bit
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


def utterance_sets(halves=HALVES):
    """Every set of the benchmark by (half, kind)."""
    sets = {}
    for half in halves:
        sets[(half.name, "digits")] = digit_strings(half.digit_seed, half.digit_count)
        sets[(half.name, "sentences")] = sentences(half.sentences)
    return sets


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
    voice: str = None  # the engine's voice identifier (COUNTRY.VARIANT), None otherwise


def engine_command():
    return shlex.split(ENGINE_SAY) if ENGINE_SAY else list(BUILT_SAY)


def engine(voice=None, rate=None):
    """The engine's command, with the default voice or the voice named (COUNTRY.VARIANT),
    at its default rate or the rate given."""
    def argv(text, wav):
        chosen = (["--voice", voice] if voice else []) + (["--rate", str(rate)] if rate else [])
        return engine_command() + chosen + ["-o", str(wav), "--", text]
    return argv


def prepare_engine():
    """Builds the engine's command when it is the native build's own (the benchmark may be
    run without ./tessera). Returns "" when it is ready, else why it is not."""
    if ENGINE_SAY:
        return ""
    steps = []
    if not (NATIVE_BUILD / "build.ninja").is_file():
        steps.append(["cmake", "--preset", "native"])
    steps.append(["cmake", "--build", "--preset", "native", "-j", str(DEFAULT_JOBS),
                  "--target", "qentool", "qenprobe", "engine_folder"])
    for step in steps:
        try:
            run = subprocess.run(step, cwd=TOP, stdout=sys.stderr, stderr=sys.stderr)
        except OSError as e:
            return str(e)
        if run.returncode != 0:
            return f"{' '.join(step)} failed"
    return ""


def installed_voice_names():
    """The voices of the native build's engine folder, identifier (COUNTRY.VARIANT) to the
    name in its voice file, as the engine lists them; None when another command is
    measured or the listing cannot be had."""
    if ENGINE_SAY:
        return None
    probe = NATIVE_BUILD / "tools" / "qenprobe" / "qenprobe"
    try:
        run = subprocess.run([str(probe), str(NATIVE_BUILD / "engine-folder" / "qen.so"),
                              "--voices"], capture_output=True, text=True)
    except OSError:
        return None
    if run.returncode != 0:
        return None
    names = {}
    for line in run.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) >= 2:
            names[fields[0]] = fields[1]
    return names


def name_voice_columns(synths, names):
    """Each engine voice's column named from its voice file ("tessera 1.1 Kal"); a voice
    the engine folder does not hold is left out, with a note, rather than measured under
    the name of another."""
    if names is None:
        return synths
    named = []
    for s in synths:
        voice = s.voice
        if voice is None:
            named.append(s)
        elif voice in names:
            named.append(dataclasses.replace(s, label=f"tessera {voice} {names[voice]}"))
        else:
            print(f"voice {voice} is not installed in the native build's engine folder: "
                  f"left out", file=sys.stderr)
    return named


def espeak(voice):
    def argv(text, wav):
        return ["espeak-ng"] + (["-v", voice] if voice else []) + ["-w", str(wav), text]
    return argv


def flite(voice):
    """flite in VOICE; the text goes after -t, so that one beginning with "-" stays text."""
    def argv(text, wav):
        return ["flite", "-voice", voice, "-o", str(wav), "-t", text]
    return argv


DEFAULT_VOICE_KEY = "tessera"


def engine_synthesiser(voice=None, rate=None, converted_to=None):
    """The engine in VOICE (default: the default voice) at RATE (default: its own), or at
    its default rate converted to CONVERTED_TO by sox before the recogniser hears it."""
    key = DEFAULT_VOICE_KEY + (f"-{voice}" if voice else "")
    label = "tessera " + (voice if voice else "(default voice)")
    effects = []
    if rate:
        key += f"-{rate}"
    if converted_to:
        key += f"-sox{converted_to}"
        effects = ["rate", str(converted_to)]
    return Synthesiser(key, label, engine(voice, rate), effects, sequential=bool(ENGINE_SAY),
                       voice=voice)


def benchmark_synthesisers(voices=(None, "1.2", "1.1"), with_espeak=True, with_flite=True):
    """The voices table: the engine's voices at 22050 Hz (by default the default voice, UK
    English, and a US English voice: the recogniser's models are American English, so the
    US voice is the fairer comparison with espeak-ng's US voice, and the default voice is
    what a user hears first; and US 1.1, the unit voice Kal, recorded diphones in place of
    a rule voice), then espeak-ng's Klatt voice and flite's kal16, a diphone voice made
    from the same recordings as the unit voice Kal (what those recordings allow)."""
    synths = [engine_synthesiser(v) for v in voices]
    if with_espeak:
        synths.append(Synthesiser("espeak-klatt", "espeak-ng en-us+klatt", espeak("en-us+klatt")))
    if with_flite:
        synths.append(Synthesiser("flite-kal16", "flite kal16", flite("kal16")))
    return synths


def rate_synthesisers():
    """The rates table, by rate: the default voice's own output at that rate, and its
    default-rate output converted to that rate (None at the default rate, where the two
    are the same file)."""
    return {rate: (engine_synthesiser(rate=None if rate == ENGINE_RATE else rate),
                   None if rate == ENGINE_RATE else engine_synthesiser(converted_to=rate))
            for rate in RATES}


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
    # -D: no dither, so every run gives the same samples. The synthesiser's effects (a
    # rate conversion among them) run before the padding and the conversion to the
    # recogniser's rate, which sox appends.
    convert = ["sox", "-D", str(wav), "-t", "raw", "-r", str(RECOGNISER_RATE), "-c", "1",
               "-b", "16", "-e", "signed-integer", "-L", str(raw)] + synth.effects + \
        ["pad", str(PAD_SECONDS), str(PAD_SECONDS)]
    run = subprocess.run(convert, capture_output=True, text=True)
    if run.returncode != 0:
        return f"sox cannot convert it: {last_line(run.stderr)}"
    if raw.stat().st_size < 2 * (SHORTEST_SAMPLES + 2 * PAD_SECONDS * RECOGNISER_RATE):
        return "less than 0.1 s of audio"
    return None


def set_folder(out, synth, set_key):
    half, kind = set_key
    return out / synth.key / f"{half}-{kind}"


def synthesise_all(synth, sets, out, pool):
    """Speaks every utterance of every set into its folder. Returns the failures by
    (set key, id), and why the synthesiser is absent when it cannot speak at all (it fails
    on the very first utterance), else "". A sequential synthesiser speaks one utterance
    at a time, in this thread."""
    work = [(key, u, set_folder(out, synth, key)) for key, us in sets.items() for u in us]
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
    return {(key, u.ident): r for (key, u, _), r in zip(work[1:], reasons) if r}, ""


_HYP_LINE = re.compile(r"^(.*?)\s*\((\S+)\s+-?\d+\)\s*$")


def recognise(folder, idents, grammar_or_lm, seed=1):
    """Runs pocketsphinx_batch once over the converted files of IDENTS in FOLDER, with the
    dither of SEED, and returns the hypothesis of each."""
    ctl = folder / f"recognise-{seed}.ctl"
    hyp = folder / f"recognise-{seed}.hyp"
    log = folder / f"recognise-{seed}.log"
    ctl.write_text("".join(f"{i}\n" for i in idents))
    command = ["pocketsphinx_batch", "-adcin", "yes", "-cepdir", str(folder), "-cepext", ".raw",
               "-input_endian", "little", "-samprate", str(RECOGNISER_RATE),
               "-ctl", str(ctl), "-hyp", str(hyp), "-logfn", str(log),
               "-hmm", str(MODEL / "en-us"), "-dict", str(MODEL / "cmudict-en-us.dict")]
    command += RECOGNISER_OPTIONS + ["-seed", str(seed)] + grammar_or_lm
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
    """One synthesiser on one set: its errors under each recogniser seed."""
    set_key: tuple
    synth: Synthesiser
    utterances: int
    reference_words: int = 0
    failed: int = 0
    absent: str = ""  # why the synthesiser gave nothing, when it gave nothing
    errors: dict = field(default_factory=dict)  # seed -> Errors
    # utterance ident -> (reference words, {seed: word errors}), for the paired comparison
    utterance_errors: dict = field(default_factory=dict)

    def rates(self):
        return [error_rate(self.errors[s], self.reference_words) for s in sorted(self.errors)]


def check_tools():
    missing = [t for t in ("sox", "espeak-ng", "flite", "pocketsphinx_batch")
               if not shutil.which(t)]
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


def run_benchmark(synths, sets, seeds, out, jobs, engine_absent=""):
    """Speaks every set by every synthesiser and recognises each once per seed. Returns
    the rows by (synthesiser key, set key). ENGINE_ABSENT: why the engine cannot speak,
    when it cannot (its synthesisers are then absent without being run)."""
    grammar = empty_folder(out)
    grammar.write_text(digit_grammar())
    decoders = {"digits": ["-jsgf", str(grammar)],
                "sentences": ["-lm", str(MODEL / "en-us.lm.bin")]}
    is_engine = {s.key: s.key.startswith(DEFAULT_VOICE_KEY) for s in synths}

    def in_turn(group):
        spoken = {}
        for s in group:
            if is_engine[s.key] and engine_absent:
                spoken[s.key] = ({}, engine_absent)
            else:
                spoken[s.key] = synthesise_all(s, sets, out, pool)
        return spoken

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
        # The sentence decodes take far longer than the digits': queued first, they do
        # not leave one worker busy at the end.
        recognitions = {}
        for kind in ("sentences", "digits"):
            for s in synths:
                failures, absent = spoken[s.key]
                for key, us in sets.items():
                    idents = [u.ident for u in us if (key, u.ident) not in failures]
                    if key[1] != kind or not idents or absent:
                        continue
                    for seed in seeds:
                        recognitions[(s.key, key, seed)] = pool.submit(
                            recognise, set_folder(out, s, key), idents, decoders[kind], seed)
        heard = {k: f.result() for k, f in recognitions.items()}

    rows = {}
    with open(out / "hypotheses.tsv", "w", encoding="utf-8") as listing:
        listing.write("half\tset\tsynthesiser\tseed\tid\terrors\twords\treference\thypothesis\n")
        for key, us in sets.items():
            for s in synths:
                failures, absent = spoken[s.key]
                row = Row(key, s, len(us), absent=absent)
                rows[(s.key, key)] = row
                if absent:
                    continue
                refs = [normalise(u.reference) for u in us]
                row.reference_words = sum(len(r) for r in refs)
                row.failed = sum((key, u.ident) in failures for u in us)
                for seed in seeds:
                    total = Errors()
                    for u, ref in zip(us, refs):
                        failure = failures.get((key, u.ident))
                        if failure:
                            hyp_text, hyp = f"[synthesis failed: {failure}]", []
                        else:
                            hyp_text = heard[(s.key, key, seed)][u.ident]
                            hyp = normalise(hyp_text)
                        e = word_errors(ref, hyp)
                        total = total + e
                        row.utterance_errors.setdefault(u.ident, (len(ref), {}))[1][seed] = e.total
                        listing.write(f"{key[0]}\t{key[1]}\t{s.label}\t{seed}\t{u.ident}\t"
                                      f"{e.total}\t{len(ref)}\t{u.reference}\t{hyp_text}\n")
                    row.errors[seed] = total
    return rows


# ---- Tables ----------------------------------------------------------------------------

def figure(row):
    """'mean ± sd' of a row, or n/a."""
    if row.absent:
        return "n/a"
    mean, sd = mean_and_spread(row.rates())
    return f"{mean:5.1f} ± {sd:3.1f}"


def print_voices_table(rows, synths, sets, seeds):
    per_seed = "".join(f"{f'seed {s}':>8}" for s in seeds)
    header = (f"{'half':<7} {'set':<10} {'synthesiser':<25} {'words':>5} {'failed':>6} "
              f"{'mean ± sd':>11} {'range':>11}{per_seed}")
    print(header)
    print("-" * len(header))
    for key in sets:
        for s in synths:
            r = rows[(s.key, key)]
            lead = f"{key[0]:<7} {key[1]:<10} {s.label:<25}"
            if r.absent:
                print(f"{lead} {'':>5} {'':>6} {'n/a':>11}")
                continue
            values = r.rates()
            spread = f"{min(values):.1f}-{max(values):.1f}"
            print(f"{lead} {r.reference_words:>5} {r.failed:>6} {figure(r):>11} {spread:>11}"
                  + "".join(f"{v:8.1f}" for v in values))


def difference(row, other):
    """The difference of two rows' means, its noise (twice the standard error of the
    difference of two means over the seeds) and whether it lies beyond that noise."""
    a, b = row.rates(), other.rates()
    (mean_a, sd_a), (mean_b, sd_b) = mean_and_spread(a), mean_and_spread(b)
    noise = 2 * math.sqrt(sd_a ** 2 / len(a) + sd_b ** 2 / len(b))
    return mean_a - mean_b, noise, abs(mean_a - mean_b) > noise


BOOTSTRAP_DRAWS = 2000


def paired_interval(row, other, draws=BOOTSTRAP_DRAWS, seed=1):
    """ROW's word error rate less OTHER's on the same utterances, in points, and its 95 %
    interval from a paired bootstrap over the utterances: the utterances drawn with
    replacement, each carrying both synthesisers' errors (the mean over the seeds). The
    seeds' spread says how far the recogniser's dither moves a figure; this interval says
    how far the difference would move on other sentences like these. None when the two
    rows share no utterance or have no reference words."""
    shared = sorted(set(row.utterance_errors) & set(other.utterance_errors))
    items = []
    for ident in shared:
        words, mine = row.utterance_errors[ident]
        theirs = other.utterance_errors[ident][1]
        if mine and theirs:
            items.append((words, sum(mine.values()) / len(mine) - sum(theirs.values()) / len(theirs)))
    total_words = sum(w for w, _ in items)
    if not items or total_words == 0:
        return None

    def rate(sample):
        words = sum(w for w, _ in sample)
        return 100.0 * sum(d for _, d in sample) / words if words else 0.0

    rng = random.Random(seed)
    drawn = sorted(rate(rng.choices(items, k=len(items))) for _ in range(draws))
    low = drawn[int(0.025 * (draws - 1) + 0.5)]
    high = drawn[int(0.975 * (draws - 1) + 0.5)]
    return rate(items), low, high


def print_paired_table(rows, synths, sets):
    """Each engine voice beside each outside synthesiser of the run, per half and set."""
    ours = [s for s in synths if s.key.startswith(DEFAULT_VOICE_KEY)]
    theirs = [s for s in synths if not s.key.startswith(DEFAULT_VOICE_KEY)]
    lines = []
    for key in sets:
        for a in ours:
            for b in theirs:
                ra, rb = rows[(a.key, key)], rows[(b.key, key)]
                if ra.absent or rb.absent:
                    continue
                found = paired_interval(ra, rb)
                if found is None:
                    continue
                delta, low, high = found
                mark = " *" if low > 0 or high < 0 else ""
                lines.append(f"{key[0]:<7} {key[1]:<10} {a.label + ' - ' + b.label:<45} "
                             f"{delta:+6.1f}   {low:+5.1f} to {high:+5.1f}{mark}")
    if not lines:
        return
    print("each engine voice less each outside synthesiser, in points of word error rate "
          "(negative: the engine")
    print(f"misses fewer words), with its 95 % interval from a paired bootstrap over the "
          f"utterances ({BOOTSTRAP_DRAWS} draws);")
    print("* marks an interval that leaves out 0: a difference that other sentences like "
          "these would keep")
    print()
    header = f"{'half':<7} {'set':<10} {'pair':<45} {'diff':>6}   {'95 % interval':>14}"
    print(header)
    print("-" * len(header))
    for line in lines:
        print(line)


def print_rates_table(rows, by_rate, sets):
    header = (f"{'half':<7} {'set':<10} {'rate':>6}  {'engine at the rate':>18}  "
              f"{f'{ENGINE_RATE} Hz by sox':>18}  {'difference':>13}")
    print(header)
    print("-" * len(header))
    for key in sets:
        for rate, (native, converted) in by_rate.items():
            own = rows[(native.key, key)]
            lead = f"{key[0]:<7} {key[1]:<10} {rate:>6}"
            if converted is None:
                print(f"{lead}  {figure(own):>18}  {'(the same file)':>18}")
                continue
            other = rows[(converted.key, key)]
            text = ""
            if not own.absent and not other.absent:
                delta, noise, beyond = difference(own, other)
                text = f"{delta:+5.1f} ± {noise:3.1f}" + (" *" if beyond else "  ")
            print(f"{lead}  {figure(own):>18}  {figure(other):>18}  {text:>13}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--validate", action="store_true",
                        help="check the harness: espeak-ng's voices, and time-reversed and "
                             "silenced audio that must score badly (the engine is not run)")
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT,
                        help=f"working folder, emptied first (default {DEFAULT_OUT})")
    parser.add_argument("--jobs", type=int, default=DEFAULT_JOBS,
                        help=f"parallel synthesis and recognition processes (default "
                             f"{DEFAULT_JOBS})")
    parser.add_argument("--seeds", type=int, default=SEED_COUNT,
                        help=f"recogniser seeds 1..N per figure (default {SEED_COUNT})")
    parser.add_argument("--halves", default="tuning,check",
                        help="the halves to run, comma-separated (default tuning,check); "
                             "'wide' is a wider set to tune on, run only when named")
    parser.add_argument("--voices", default="default,1.2",
                        help="the engine voices of the voices table, COUNTRY.VARIANT or "
                             "'default', comma-separated (default default,1.2)")
    parser.add_argument("--no-espeak", action="store_true",
                        help="leave espeak-ng's Klatt voice out of the voices table")
    parser.add_argument("--no-flite", action="store_true",
                        help="leave flite's kal16 voice out of the voices table")
    parser.add_argument("--no-rates", action="store_true",
                        help="leave out the rates table (the default voice at every rate)")
    args = parser.parse_args(argv)
    check_tools()
    names = [h for h in args.halves.split(",") if h]
    halves = [h for h in HALVES + (WIDE,) if h.name in names]
    if not halves or len(halves) != len(names) or args.seeds < 1:
        parser.error("--halves takes tuning, check and wide; --seeds at least 1")
    seeds = list(range(1, args.seeds + 1))
    sets = utterance_sets(halves)

    by_rate = {}
    engine_absent = ""
    if args.validate:
        voice_synths = validation_synthesisers()
    else:
        voices = [None if v == "default" else v for v in args.voices.split(",") if v]
        voice_synths = benchmark_synthesisers(voices, not args.no_espeak,
                                              not args.no_flite)
        if not args.no_rates:
            by_rate = rate_synthesisers()
        engine_absent = prepare_engine()
        if not engine_absent:
            names = installed_voice_names()
            voice_synths = name_voice_columns(voice_synths, names)
    # The rates table's synthesisers, less those the voices table already runs.
    synths = list(voice_synths)
    for pair in by_rate.values():
        for s in pair:
            if s is not None and s.key not in {t.key for t in synths}:
                synths.append(s)
    start = time.monotonic()
    try:
        rows = run_benchmark(synths, sets, seeds, args.out.resolve(), max(1, args.jobs),
                             engine_absent)
    except RuntimeError as e:
        sys.exit(f"intelligibility: {e}")
    print(f"word error rates in percent: pocketsphinx at {RECOGNISER_RATE} Hz, digits against "
          "a digit grammar, sentences with the en-us language model;")
    print(f"mean ± standard deviation over the recogniser's seeds {seeds[0]}-{seeds[-1]} "
          "(the dither it adds), the lowest and highest figure and each seed's")
    print()
    print_voices_table(rows, voice_synths, sets, seeds)
    if not args.validate:
        print()
        print_paired_table(rows, voice_synths, sets)
    if by_rate:
        print()
        print("the default voice at each output rate: the engine's own output at the rate, "
              f"and its {ENGINE_RATE} Hz output converted")
        print("to the rate by sox; difference: the first mean less the second (positive: "
              "the engine's own output loses words),")
        print("± twice its standard error; * marks a difference beyond that noise")
        print()
        print_rates_table(rows, by_rate, sets)
    print()
    for label, reason in dict((r.synth.label, r.absent) for r in rows.values()
                              if r.absent).items():
        print(f"{label}: n/a, it did not speak ({reason})")
    print(f"per-utterance hypotheses: {args.out / 'hypotheses.tsv'}")
    print(f"time: {time.monotonic() - start:.1f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
