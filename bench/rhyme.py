#!/usr/bin/env python3
"""Rhyme test: which word of a rhyming set a speech recogniser hears, voice by voice.

Every word of a set (bail, dale, gale, pail, ...) is spoken in two carrier phrases ("Say
bail again.", "Type bail please.") and recognised by pocketsphinx against a grammar that
admits only the carrier around one word of that set. The score is the share of words
heard as the word spoken; the confusions (pail heard as bail) show which sounds a voice
loses. Unlike the sentences of intelligibility.py, the language model plays no part, so
the figure measures the sounds alone. Run by hand (bench/README.md), never by the tests.
"""

import argparse
import collections
import concurrent.futures
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import intelligibility as ib  # noqa: E402  (the benchmark's synthesis and recogniser runs)

# Sets whose words differ in one sound: the initial consonant (i-), the final consonant
# (f-) or the vowel (v-). Every word is in the recogniser's dictionary.
SETS = {
    "i-ail": "bail dale gale pail tail kale mail nail fail sail veil hail jail rail wail shale",
    "i-ill": "bill dill gill pill till kill mill nil fill sill will hill chill jill",
    "i-ate": "bait date gate hate kate late mate rate wait fate",
    "i-ick": "dick kick lick nick pick quick sick tick wick thick chick hick",
    "i-ook": "book cook hook look nook took shook",
    "i-all": "ball call fall gall hall mall pall tall wall",
    "f-ba": "bat bad bag back ban bam bath bass",
    "f-pi": "pit pick pin pig pip pill pith",
    "f-ca": "cat cab cad can cap cash calf",
    "v-bt": "beat bit bait bet bat bought but boot boat bite bout burt",
}
CARRIERS = {"say": ("Say {} again.", "say ( {} ) again"),
            "type": ("Type {} please.", "type ( {} ) please")}
DEFAULT_OUT = ib.TOP / "build" / "bench" / "rhyme"
DEFAULT_VOICES = "44.2,1.2"


def grammar(carrier, words):
    return ("#JSGF V1.0;\n\ngrammar rhyme;\n\npublic <utterance> = "
            + CARRIERS[carrier][1].format(" | ".join(words)) + " ;\n")


def heard_word(hypothesis):
    """The set's word in a hypothesis "say WORD again"; "" when nothing was recognised."""
    words = hypothesis.split()
    return words[1] if len(words) == 3 else ""


def run_voice(synth, out, jobs):
    """Speaks and recognises every set in both carriers. Returns {set: correct} and a
    Counter of (spoken, heard) confusions."""
    work = []
    for name, words in SETS.items():
        for carrier, (phrase, _) in CARRIERS.items():
            folder = out / synth.key / f"{name}-{carrier}"
            folder.mkdir(parents=True, exist_ok=True)
            (folder / "rhyme.gram").write_text(grammar(carrier, words.split()))
            for k, word in enumerate(words.split()):
                work.append((folder, ib.Utterance(f"w{k:02d}", phrase.format(word), word)))
    if synth.sequential:
        failures = [ib.synthesise(synth, u, folder) for folder, u in work]
    else:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            failures = list(pool.map(lambda w: ib.synthesise(synth, w[1], w[0]), work))
    failed = [f"{w[0].name}/{w[1].ident}: {f}" for w, f in zip(work, failures) if f]
    if failed:
        raise RuntimeError(f"{synth.label} did not speak " + "; ".join(failed[:3]))

    correct = collections.Counter()
    confusions = collections.Counter()
    for name, words in SETS.items():
        words = words.split()
        for carrier in CARRIERS:
            folder = out / synth.key / f"{name}-{carrier}"
            idents = [f"w{k:02d}" for k in range(len(words))]
            heard = ib.recognise(folder, idents, ["-jsgf", str(folder / "rhyme.gram")])
            for ident, word in zip(idents, words):
                got = heard_word(heard[ident])
                if got == word:
                    correct[name] += 1
                else:
                    confusions[(word, got or "-")] += 1
    return correct, confusions


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--voices", default=DEFAULT_VOICES,
                        help=f"engine voices, COUNTRY.VARIANT, comma-separated "
                             f"(default {DEFAULT_VOICES})")
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT,
                        help=f"working folder, emptied first (default {DEFAULT_OUT})")
    parser.add_argument("--jobs", type=int, default=ib.DEFAULT_JOBS)
    args = parser.parse_args(argv)
    ib.check_tools()

    # The engine's own command is built first; another (TESSERA_BENCH_SAY) may build
    # itself, so its voices speak one utterance at a time.
    not_ready = ib.prepare_engine()
    if not_ready:
        sys.exit(f"rhyme: the engine cannot speak: {not_ready}")
    synths = [ib.Synthesiser(f"voice-{v}", f"tessera {v}", ib.engine(v),
                             sequential=bool(ib.ENGINE_SAY))
              for v in args.voices.split(",") if v]
    synths.append(ib.Synthesiser("espeak-klatt", "espeak-ng en-us+klatt",
                                 ib.espeak("en-us+klatt")))
    out = args.out.resolve()
    if out.exists():
        if any(out.iterdir()) and not (out / "rhyme.done").exists():
            sys.exit(f"rhyme: {out} holds something else; give --out a new or empty folder")
        ib.shutil.rmtree(out)
    out.mkdir(parents=True)
    (out / "rhyme.done").write_text("")

    total = sum(2 * len(words.split()) for words in SETS.values())
    print(f"words heard as spoken, of {total} ({len(SETS)} rhyming sets, 2 carriers)")
    for synth in synths:
        try:
            correct, confusions = run_voice(synth, out, max(1, args.jobs))
        except RuntimeError as e:
            print(f"{synth.label:<24} n/a: {e}")
            continue
        n = sum(correct.values())
        sets = " ".join(f"{name} {correct[name]}/{2 * len(words.split())}"
                        for name, words in SETS.items())
        print(f"{synth.label:<24} {100.0 * n / total:5.1f} %  {sets}")
        common = ", ".join(f"{a}>{b}" + (f" x{k}" if k > 1 else "")
                           for (a, b), k in confusions.most_common(12))
        print(f"{'':<24} most often: {common}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
