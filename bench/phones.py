#!/usr/bin/env python3
"""Phone by phone: where a synthesiser's sentences are misheard, below the words.

Decodes the sentences an intelligibility run spoke (bench/intelligibility.py --out OUT)
into phones with the recogniser's phone model, without dither, aligns each decoding with
the dictionary's phones of the reference words, and prints for every reference phone how
often each synthesiser's was heard as itself, dropped, or heard as another phone. The
recogniser's language model hides such losses in the word figures (a "the" heard with a v
is still "the"), and the phone figures show which sounds two players of the same
recordings render differently. It only reads OUT and writes its decodings beside the audio.

    python3 bench/phones.py OUT [--jobs N] [--contexts PHONE]

With --contexts, one phone's figures are split by what stands on either side of it (a
vowel, a consonant, a pause) and by its place in its word, with the words it was most
often misheard in: where a player loses a phone, not only how often.
"""

import argparse
import collections
import csv
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
from intelligibility import _HYP_LINE, MODEL, RECOGNISER_RATE, normalise  # noqa: E402

PHONE_MODEL = MODEL / "en-us-phone.lm.bin"
# Wide beams: the phone decoder has no words to prune by.
DECODER_OPTIONS = ["-backtrace", "yes", "-beam", "1e-20", "-pbeam", "1e-20", "-lw", "2.0"]
NOT_PHONES = {"SIL", "+SPN+", "+NSN+"}
VOWELS = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER", "EY", "IH", "IY", "OW", "OY", "UH",
          "UW"}


def read_dictionary(path):
    """Each word's first reading in the recogniser's dictionary, as a list of phones."""
    readings = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields and "(" not in fields[0]:
                readings.setdefault(fields[0], fields[1:])
    return readings


def align(reference, heard):
    """The fewest substitutions, deletions and insertions that turn the reference phones
    into the heard ones, as (reference phone, heard phone or None) for every reference
    phone; inserted phones are left out."""
    n, m = len(reference), len(heard)
    cost = [[i + j if i == 0 or j == 0 else 0 for j in range(m + 1)] for i in range(n + 1)]
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j] + 1, cost[i][j - 1] + 1,
                             cost[i - 1][j - 1] + (reference[i - 1] != heard[j - 1]))
    pairs = []
    i, j = n, m
    while i > 0:
        if j > 0 and cost[i][j] == cost[i - 1][j - 1] + (reference[i - 1] != heard[j - 1]):
            pairs.append((reference[i - 1], heard[j - 1]))
            i, j = i - 1, j - 1
        elif cost[i][j] == cost[i - 1][j] + 1:
            pairs.append((reference[i - 1], None))
            i -= 1
        else:
            j -= 1
    return pairs[::-1]


def tally(pairs, counts):
    """Adds aligned pairs to COUNTS: phone -> Counter of "heard", "dropped" and the phones
    it was heard as."""
    for phone, heard in pairs:
        c = counts[phone]
        c["n"] += 1
        c["heard" if heard == phone else "dropped" if heard is None else heard] += 1
    return counts


def reference_phones(words, readings):
    """The dictionary's phones of WORDS, each as (phone, its word, its place in the word)."""
    phones = []
    for word in words:
        reading = readings.get(word, [])
        for k, p in enumerate(reading):
            place = ("whole word" if len(reading) == 1 else "word's first" if k == 0
                     else "word's last" if k == len(reading) - 1 else "inside its word")
            phones.append((p, word, place))
    return phones


def context_tally(reference, pairs, phone, counts, missed):
    """Adds PHONE's aligned pairs to COUNTS by context: "LEFT _ RIGHT, PLACE", each side a
    vowel, a consonant or a pause (the utterance's ends), and PLACE its place in its word;
    MISSED counts, per context, the words in which it was not heard as itself. REFERENCE
    is reference_phones' list, PAIRS align's pairs for it."""
    def kind(i):
        if i < 0 or i >= len(reference):
            return "pause"
        return "vowel" if reference[i][0] in VOWELS else "consonant"
    for i, ((p, word, place), (_, heard)) in enumerate(zip(reference, pairs)):
        if p != phone:
            continue
        key = f"{kind(i - 1)} _ {kind(i + 1)}, {place}"
        tally([(p, heard)], counts[key])
        if heard != p:
            missed[key][word] += 1


def decode(folder, idents, jobs):
    """The phones heard in each utterance of FOLDER (its .raw files), in JOBS batches."""
    batches = []
    for k in range(jobs):
        part = idents[k::jobs]
        if not part:
            continue
        ctl = folder / f"phones-{k}.ctl"
        ctl.write_text("".join(f"{i}\n" for i in part))
        command = ["pocketsphinx_batch", "-adcin", "yes", "-cepdir", str(folder),
                   "-cepext", ".raw", "-input_endian", "little",
                   "-samprate", str(RECOGNISER_RATE), "-ctl", str(ctl),
                   "-hyp", str(folder / f"phones-{k}.hyp"),
                   "-logfn", str(folder / f"phones-{k}.log"), "-hmm", str(MODEL / "en-us"),
                   "-allphone", str(PHONE_MODEL)] + DECODER_OPTIONS
        batches.append((k, subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)))
    heard = {}
    for k, process in batches:
        if process.wait() != 0:
            raise RuntimeError(f"pocketsphinx_batch failed (see {folder}/phones-{k}.log)")
        for line in (folder / f"phones-{k}.hyp").read_text().splitlines():
            m = _HYP_LINE.match(line)
            if m:
                heard[m.group(2)] = [p for p in m.group(1).split() if p not in NOT_PHONES]
    return heard


def heard_as(c):
    """The two phones a phone's counts C were most often heard as, "K:3 P:1"."""
    others = sorted((v, k) for k, v in c.items() if k not in ("n", "heard", "dropped"))
    return " ".join(f"{k}:{v}" for v, k in reversed(others[-2:]))


def print_contexts(name, phone, by_context, missed):
    print(f"# {name}: {phone} by its neighbours and its place in its word")
    for key in sorted(by_context, key=lambda k: -by_context[k][phone]["n"]):
        c = by_context[key][phone]
        top = heard_as(c)
        words = " ".join(f"{w}:{n}" for w, n in missed[key].most_common(4))
        print(f"  {key:40} {c['n']:4}  {100 * c['heard'] / c['n']:5.1f} % drop {c['dropped']:3}"
              f"  {top:14}" + (f"  missed in {words}" if words else ""))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", type=Path, help="an intelligibility.py --out folder")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--contexts", metavar="PHONE",
                        help="split one phone's figures by its neighbours and place")
    args = parser.parse_args()
    if args.contexts:
        args.contexts = args.contexts.upper()  # the dictionary's phones are upper case
    readings = read_dictionary(MODEL / "cmudict-en-us.dict")
    references = {}
    with open(args.out / "hypotheses.tsv", encoding="utf-8") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["set"] == "sentences":
                references[(row["half"], row["id"])] = row["reference"]
    columns = []
    for folder in sorted(args.out.glob("*/*-sentences")):
        half = folder.name[: -len("-sentences")]
        idents = sorted(p.stem for p in folder.glob("*.raw")
                        if (half, p.stem) in references)
        if not idents:
            continue
        counts = collections.defaultdict(collections.Counter)
        by_context = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
        missed = collections.defaultdict(collections.Counter)
        for ident, phones in decode(folder, idents, args.jobs).items():
            reference = reference_phones(normalise(references[(half, ident)]), readings)
            pairs = align([p for p, _, _ in reference], phones)
            tally(pairs, counts)
            if args.contexts:
                context_tally(reference, pairs, args.contexts, by_context, missed)
        columns.append((f"{folder.parent.name} {half}", counts))
        if args.contexts:
            print_contexts(f"{folder.parent.name} {half}", args.contexts, by_context, missed)
    if not columns:
        sys.exit(f"{args.out}: no sentences to decode")
    phones = sorted({p for _, c in columns for p in c},
                    key=lambda p: -max(c[p]["n"] for _, c in columns))
    print("phone   count  " + "  ".join(f"{name:>30}" for name, _ in columns))
    for name, counts in columns:
        total = sum(c["n"] for c in counts.values())
        heard = sum(c["heard"] for c in counts.values())
        print(f"# {name}: {heard} of {total} phones heard ({100 * heard / total:.1f} %)")
    for p in phones:
        cells = []
        for _, counts in columns:
            c = counts[p]
            if not c["n"]:
                cells.append(f"{'':>30}")
                continue
            top = heard_as(c)
            cells.append(f"{100 * c['heard'] / c['n']:5.1f} % drop {c['dropped']:3} {top:>12}")
        n = max(counts[p]["n"] for _, counts in columns)
        print(f"{p:6} {n:6}  " + "  ".join(cells))


if __name__ == "__main__":
    main()
