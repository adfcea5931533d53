#!/usr/bin/env python3
"""Measures the US English words-to-phonemes rules against the CMU Pronouncing Dictionary.

The words are the most frequent ones of the en-us language model that the dictionary
holds (unigram probabilities of en-us.lm.bin, turned into ARPA text by
sphinx_lm_convert). Each word is spoken alone through `qentool ttp` with the US English
language compiled from the sources; its phonemes, markers taken out, are mapped to the
dictionary's phone set and compared with every pronunciation the dictionary gives.
The dictionary carries no stress, so the comparison is of phonemes only (the vowel
qualities still show most stress errors: a reduced vowel is AH, a full one is not).

    evaluate.py [--words N] [--skip N] [--no-exceptions] [--show K]
    evaluate.py --write-exceptions N     the words among the N most frequent that the
                                         rules alone get wrong, as english/exceptions.tsv

Needs the native build (qentool) and the packages pocketsphinx-en-us and
sphinxbase-utils (scripts/bootstrap installs them).
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
TOP = HERE.parent.parent
sys.path.insert(0, str(HERE))
import make_english  # noqa: E402

MODEL = pathlib.Path("/usr/share/pocketsphinx/model/en-us")
DICTIONARY = MODEL / "cmudict-en-us.dict"
LANGUAGE_MODEL = MODEL / "en-us.lm.bin"
TOY_VOICE = TOP / "engine/core/data/tests/fixtures/toy/toy.voice"

# Our phonemes (US English output) as dictionary phones.
TO_CMU = {
    "i": ["IY"], "I": ["IH"], "e": ["EH"], "a": ["AE"], "A": ["AA"], "Q": ["AA"],
    "O": ["AO"], "U": ["UH"], "u": ["UW"], "V": ["AH"], "@": ["AH"], "3": ["ER"],
    "R": ["ER"], "E": ["EY"], "Y": ["AY"], "W": ["AW"], "o": ["OW"], "y": ["OY"],
    "X": ["IH", "R"], "q": ["EH", "R"], "c": ["UH", "R"],
    "p": ["P"], "b": ["B"], "t": ["T"], "d": ["D"], "k": ["K"], "g": ["G"],
    "f": ["F"], "v": ["V"], "T": ["TH"], "D": ["DH"], "s": ["S"], "z": ["Z"],
    "S": ["SH"], "Z": ["ZH"], "h": ["HH"], "C": ["CH"], "J": ["JH"], "m": ["M"],
    "n": ["N"], "G": ["NG"], "l": ["L"], "r": ["R"], "w": ["W"], "j": ["Y"],
    "L": ["AH", "L"], "M": ["AH", "M"], "N": ["AH", "N"],
}
IGNORED = set("+*-. ,?!:")


def dictionary():
    entries = {}
    for line in DICTIONARY.read_text(encoding="utf-8", errors="replace").splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        word = parts[0].split("(")[0]
        entries.setdefault(word, []).append(parts[1:])
    return entries


def frequent_words(entries, cache):
    """Words of the dictionary, most frequent first."""
    arpa = cache / "en-us.arpa"
    if not arpa.exists():
        # The converter may stop with an error after the unigrams; they are all we need.
        subprocess.run(["sphinx_lm_convert", "-i", str(LANGUAGE_MODEL), "-o", str(arpa),
                        "-ofmt", "arpa"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    unigrams = []
    in_unigrams = False
    with open(arpa, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("\\1-grams:"):
                in_unigrams = True
                continue
            if line.startswith("\\2-grams:"):
                break
            parts = line.split()
            if in_unigrams and len(parts) >= 2:
                unigrams.append((float(parts[0]), parts[1]))
    unigrams.sort(key=lambda u: (-u[0], u[1]))
    out = []
    for _, word in unigrams:
        if word in entries and all(c.isalpha() or c == "'" for c in word) and \
                any(c.isalpha() for c in word) and word.isascii():
            out.append(word)
    return out


def build_language(work, with_exceptions, qentool):
    source = work / "src"
    source.mkdir(parents=True, exist_ok=True)
    (source / "00001.lang").write_text(
        make_english.build("us", make_english.ENGLISH / "exceptions.tsv" if with_exceptions
                           else None), encoding="utf-8")
    voice = work / "voice"
    voice.mkdir(exist_ok=True)
    (voice / "test.voice").write_text(
        TOY_VOICE.read_text(encoding="utf-8").replace("language 00099", "language 00001"),
        encoding="utf-8")
    out = work / "out"
    for folder in (source, voice):
        subprocess.run([qentool, "build", str(folder), str(out)], check=True)
    return out


def phonemes_of(words, out, qentool):
    """Our phoneme string of each word, spoken alone (one sentence per word)."""
    results = []
    chunk = 2000
    for i in range(0, len(words), chunk):
        part = words[i:i + chunk]
        text = "".join(w + "\\n\\s" for w in part)
        run = subprocess.run([qentool, "ttp", "--lang", str(out), text], check=True,
                             capture_output=True, text=True)
        line = run.stdout.splitlines()[0].split("\t", 1)[1]
        pieces = line.replace("\\s", " ").split("\\u000A")
        if len(pieces) < len(part):
            sys.exit("evaluate: qentool ttp gave %d words for %d" % (len(pieces), len(part)))
        results += pieces[:len(part)]
    return results


def to_cmu(ours):
    phones = []
    for c in ours:
        if c in IGNORED:
            continue
        phones += TO_CMU.get(c, ["?" + c])
    return normal(phones)


def normal(phones):
    """The dictionary writes ɚ before a vowel as ER in some words and AH R in others
    (every, around): both count as AH R."""
    out = []
    for i, p in enumerate(phones):
        if p == "ER" and i + 1 < len(phones) and phones[i + 1] in VOWELS:
            out += ["AH", "R"]
        else:
            out.append(p)
    return out


# ---- Exceptions from the dictionary ------------------------------------------------

FROM_CMU = {
    "IY": "i", "IH": "I", "EH": "e", "AE": "a", "AO": "O", "UH": "U", "UW": "u",
    "EY": "E", "AY": "Y", "AW": "W", "OW": "o", "OY": "y",
    "P": "p", "B": "b", "T": "t", "D": "d", "K": "k", "G": "g", "F": "f", "V": "v",
    "TH": "T", "DH": "D", "S": "s", "Z": "z", "SH": "S", "ZH": "Z", "HH": "h", "CH": "C",
    "JH": "J", "M": "m", "N": "n", "NG": "G", "L": "l", "R": "r", "W": "w", "Y": "j",
}
VOWELS = {"IY", "IH", "EH", "AE", "AA", "AO", "UH", "UW", "AH", "ER", "EY", "AY", "AW",
          "OW", "OY"}


# Vowels that are never reduced; a final iː or oʊ (city, window) is not stressed.
FULL_VOWELS = {"IY", "EH", "AE", "AA", "AO", "UH", "UW", "EY", "AY", "AW", "OW", "OY"}
# Word starts whose STRUT keeps the stress before a later full vowel.
STRESSED_STRUT = ("some", "other", "sun", "mon", "stud", "subj", "subw", "just", "up")


def later_full_vowel(phones, first):
    """Whether a full vowel follows the vowel at first, other than a word-final iː or oʊ."""
    for i in range(first + 1, len(phones)):
        final = all(p not in VOWELS for p in phones[i + 1:])
        if phones[i] in FULL_VOWELS and not (final and phones[i] in ("IY", "OW")):
            return True
    return False


def from_cmu(word, phones):
    """A dictionary pronunciation in the accent-neutral form the letter-to-sound rules
    write. The dictionary is of US English and has no stress; where US English merges
    what UK English keeps apart the spelling decides: AA is LOT (Q) where the word spells
    o or wa, PALM (A) elsewhere; AO is CLOTH (Q) before f, th, s and ng where the word
    spells o; ER is NURSE (3r) in the first syllable, lettER (@r) later; AH is STRUT (V)
    in the first syllable, schwa (@) later or in a word starting with a. AH in the first
    syllable is schwa too when a full vowel follows it (today, together, support,
    unless): the stress rules give the primary stress to a word's first full vowel, and
    these words are stressed later, unless the word starts with a stressed STRUT
    (sometimes, Sunday, update) or is a letter's name (w)."""
    out = []
    first_vowel = next((i for i, p in enumerate(phones) if p in VOWELS), -1)
    strut = phones[first_vowel:first_vowel + 1] == ["AH"] and not word.startswith("a") and (
        not later_full_vowel(phones, first_vowel) or
        len(word) == 1 or (word.startswith(STRESSED_STRUT) and not word.startswith("upon")))
    for i, p in enumerate(phones):
        nxt = phones[i + 1] if i + 1 < len(phones) else ""
        if p == "AA":
            lot = "o" in word or "wa" in word or "qua" in word
            after = phones[i + 2] if i + 2 < len(phones) else ""
            start = nxt == "R" and not (after in VOWELS and "o" in word)  # car, not sorry
            out.append("A" if start or not lot else "Q")
        elif p == "AO":
            cloth = "o" in word and nxt in ("F", "TH", "S", "NG") and "au" not in word
            out.append("Q" if cloth else "O")
        elif p == "ER":
            out.append("3r" if i == first_vowel else "@r")
        elif p == "UW" and i > 0 and phones[i - 1] in ("T", "D", "N") and \
                any(s in word for s in ("ew", "tu", "du", "nu")):
            # US English dropped the j of tune, due, new, which UK English keeps.
            out.append("ju")
        elif p == "AH":
            out.append("V" if i == first_vowel and strut else "@")
        else:
            out.append(FROM_CMU[p])
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--words", type=int, default=5000)
    parser.add_argument("--skip", type=int, default=0, help="start after this many words")
    parser.add_argument("--no-exceptions", action="store_true")
    parser.add_argument("--show", type=int, default=0, help="print this many errors")
    parser.add_argument("--write-exceptions", type=int, metavar="N")
    parser.add_argument("--qentool", default=str(TOP / "build/native/tools/qentool/qentool"))
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "tessera-english-eval"))
    args = parser.parse_args()

    cache = pathlib.Path(args.cache)
    cache.mkdir(parents=True, exist_ok=True)
    entries = dictionary()
    ranked = frequent_words(entries, cache)
    if args.write_exceptions:
        words = ranked[:args.write_exceptions]
        with_exceptions = False
    else:
        words = ranked[args.skip:args.skip + args.words]
        with_exceptions = not args.no_exceptions
    with tempfile.TemporaryDirectory() as tmp:
        out = build_language(pathlib.Path(tmp), with_exceptions, args.qentool)
        ours = phonemes_of(words, out, args.qentool)

    right = []
    wrong = []
    for word, mine in zip(words, ours):
        phones = to_cmu(mine)
        variants = [normal(v) for v in entries[word]]
        (right if phones in variants else wrong).append((word, mine, phones))

    if args.write_exceptions:
        lines = ["# Whole-word exceptions of the English letter-to-sound rules: the words among",
                 "# the %d most frequent of the en-us language model whose pronunciation in the"
                 % args.write_exceptions,
                 "# CMU Pronouncing Dictionary the rules get wrong, in the accent-neutral form",
                 "# of the rules' output (voices/README.md). Written by",
                 "# voices/tools/evaluate.py --write-exceptions %d; edit by hand only above"
                 % args.write_exceptions,
                 "# the marked line, the rest is rewritten.",
                 ]
        path = make_english.ENGLISH / "exceptions.tsv"
        kept = []
        if path.exists():
            text = path.read_text(encoding="utf-8")
            marker = "# ---- generated"
            if marker in text:
                kept = [line for line in text.split(marker)[0].splitlines()
                        if line and not line.startswith("# Whole-word") and line not in lines]
        hand = {line.split()[0] for line in kept if line and not line.startswith("#")}
        generated = sorted((w, from_cmu(w, entries[w][0])) for w, _, _ in wrong if w not in hand)
        path.write_text("\n".join(lines + kept + ["# ---- generated"] +
                                  ["%s\t%s" % g for g in generated]) + "\n", encoding="utf-8")
        print("evaluate: %d exceptions written to %s" % (len(generated), path))
        return

    total = len(words)
    print("words %d-%d of the en-us language model found in the CMU dictionary, %s "
          "exceptions: %d of %d right (%.1f%%)" % (
              args.skip + 1, args.skip + total, "with" if with_exceptions else "without",
              len(right), total, 100.0 * len(right) / max(total, 1)))
    for word, mine, phones in wrong[:args.show]:
        print("  %-16s %-20s %-32s %s" % (word, mine.replace(" ", ""), " ".join(phones),
                                        " | ".join(" ".join(v) for v in entries[word])))


if __name__ == "__main__":
    main()
