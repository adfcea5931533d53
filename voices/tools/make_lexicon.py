#!/usr/bin/env python3
"""Writes the word lists that make_english.py builds rules from, out of the CMU
Pronouncing Dictionary and the word frequencies of the en-us language model:

  english/acronyms.tsv  words with a vowel letter that English reads by their letters'
                        names (FBI, USA, CEO), one a line: the dictionary gives exactly
                        the names of their letters. Words it reads otherwise (NASA,
                        NATO) are not listed and go to the letter-to-sound rules.
  english/names.tsv     word and phonemes of the words that the generated rules speak
                        (letter, digit and symbol names, number words) and that the
                        whole-word exceptions do not already hold.
  english/skim.tsv      word and skim tag of the most frequent content words: f for the
                        first FREQUENT, c for the next COMMON (skim levels 7 and 8 pass
                        over them).

    make_lexicon.py

Needs pocketsphinx-en-us and sphinxbase-utils (scripts/bootstrap installs them). The
written files are committed; the build does not read the dictionary.
"""
import argparse
import os
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import evaluate  # noqa: E402
import make_english  # noqa: E402

# The dictionary's phones of each letter's name.
LETTER_PHONES = {
    "a": "EY", "b": "B IY", "c": "S IY", "d": "D IY", "e": "IY", "f": "EH F", "g": "JH IY",
    "h": "EY CH", "i": "AY", "j": "JH EY", "k": "K EY", "l": "EH L", "m": "EH M",
    "n": "EH N", "o": "OW", "p": "P IY", "q": "K Y UW", "r": "AA R", "s": "EH S",
    "t": "T IY", "u": "Y UW", "v": "V IY", "w": "D AH B AH L Y UW", "x": "EH K S",
    "y": "W AY", "z": "Z IY",
}
# Dictionary entries spelt by name that are words of their own (a sheep's baa, the abs)
# or names read otherwise in running text.
NOT_ACRONYMS = {"abs", "baa", "anfal", "knin", "ekk", "suu", "mme", "clo", "ach", "ce",
                "io", "cit", "ac", "ba", "aba", "oj", "ap", "av", "ui", "ul", "ip"}
# Words the dictionary lacks, in the accent-neutral notation.
HAND = {"caret": "kar@t", "semicolon": "semIkol@n"}
# Frequent words that skimming never passes over: they turn the sense round.
NEGATIONS = {"not", "no", "never", "nothing", "none", "nobody", "nowhere", "cannot"}
FREQUENT = 300
COMMON = 1200

# Words the hand-written grammar rules tag already.
TAGGED = re.compile(r"^_\[([a-z']+)\]_=")


def acronyms(entries):
    out = []
    for word, variants in entries.items():
        if not (word.isascii() and word.isalpha() and 2 <= len(word) <= 6):
            continue
        if not any(c in "aeiouy" for c in word) or word in NOT_ACRONYMS:
            continue
        if " ".join(variants[0]) == " ".join(LETTER_PHONES[c] for c in word):
            out.append(word)
    return sorted(out)


def rule_readings(words, qentool):
    """What the letter-to-sound rules say for each word, markers taken out."""
    with tempfile.TemporaryDirectory() as tmp:
        out = evaluate.build_language(pathlib.Path(tmp), True, qentool)
        # The accent-neutral reading: the language without its accent rules (STPP).
        source = pathlib.Path(tmp) / "src" / "00001.lang"
        post = (make_english.ENGLISH / "post-us.rules").read_text(encoding="utf-8")
        source.write_text(source.read_text(encoding="utf-8").replace(post, "ruleset STPP\n"),
                          encoding="utf-8")
        subprocess.run([qentool, "build", str(source.parent), str(out)], check=True)
        ours = evaluate.phonemes_of(words, out, qentool)
    return {w: re.sub(r"[-+* ]", "", o) for w, o in zip(words, ours)}


def names(entries, exceptions, rules=None):
    """Each word as the rules read it where that is one of the dictionary's
    pronunciations (so that a spelt or restated word sounds as it does in running text),
    else the dictionary's first pronunciation. Number words are always read as the rules
    read them, so that a number sounds the same whichever pass reads it."""
    numbers = set(make_english.DIGITS) | set(make_english.number_words(
        make_english.number_rules(True, False) + make_english.number_rules(False, False)))
    out = []
    for word in sorted(make_english.spoken_words()):
        if word in exceptions:
            continue
        if word in HAND:
            out.append((word, HAND[word]))
            continue
        if word not in entries:
            sys.exit("make_lexicon: the dictionary has no %r" % word)
        mine = (rules or {}).get(word)
        if mine and (word in numbers or
                     evaluate.to_cmu(mine) in [evaluate.normal(v) for v in entries[word]]):
            out.append((word, mine))
        else:
            out.append((word, evaluate.from_cmu(word, entries[word][0])))
    return out


def skim_words(entries, cache):
    grammar = (make_english.ENGLISH / "grammar.rules").read_text(encoding="utf-8")
    tagged = {m.group(1) for m in map(TAGGED.match, grammar.splitlines()) if m}
    keep = NEGATIONS | make_english.spoken_words()
    ranked = [w for w in evaluate.frequent_words(entries, cache)
              if w not in tagged and w not in keep and len(w) > 1 and "'" not in w]
    return [(w, "f") for w in ranked[:FREQUENT]] + \
        [(w, "c") for w in ranked[FREQUENT:FREQUENT + COMMON]]


def write(name, head, lines):
    path = make_english.ENGLISH / name
    path.write_text("\n".join(["# " + h for h in head] + lines) + "\n", encoding="utf-8")
    print("make_lexicon: %d lines written to %s" % (len(lines), path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qentool",
                        default=str(evaluate.TOP / "build/native/tools/qentool/qentool"))
    args = parser.parse_args()
    cache = pathlib.Path(os.path.join(tempfile.gettempdir(), "tessera-english-eval"))
    cache.mkdir(parents=True, exist_ok=True)
    entries = evaluate.dictionary()
    exceptions = {w for w, _ in make_english.exceptions(make_english.ENGLISH / "exceptions.tsv")}
    write("acronyms.tsv",
          ["Words with a vowel letter read by their letters' names: the CMU Pronouncing",
           "Dictionary's first pronunciation of each is its letters' names. Written by",
           "voices/tools/make_lexicon.py."],
          acronyms(entries))
    head = ["Pronunciations (accent-neutral) of the words the generated rules speak that",
            "exceptions.tsv does not hold: the letter-to-sound rules' reading where the CMU",
            "Pronouncing Dictionary has it, else the dictionary's. Written by",
            "voices/tools/make_lexicon.py."]
    # Once from the dictionary, so that the language builds, then as the rules read.
    write("names.tsv", head, ["%s\t%s" % n for n in names(entries, exceptions)])
    spoken = [w for w, _ in names(entries, exceptions)]
    write("names.tsv", head, ["%s\t%s" % n for n in names(
        entries, exceptions, rule_readings(spoken, args.qentool))])
    write("skim.tsv",
          ["The most frequent content words of the en-us language model and their skim",
           "tags: f the first %d, c the next %d. Written by voices/tools/make_lexicon.py."
           % (FREQUENT, COMMON)],
          ["%s\t%s" % s for s in skim_words(entries, cache)])


if __name__ == "__main__":
    main()
