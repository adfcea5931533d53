#!/usr/bin/env python3
"""Writes the source of the US English unit voice: a US man's rule voice of the built rule
voices (its prosody, pulses and elements serve the segments no unit covers), with stored
units taken by qentool build from a festvox diphone database (the kal diphones of Debian's
festvox-kallpc16k, one American English male speaker, 16 kHz), its phone names mapped onto
the English phoneme table."""

import argparse
from pathlib import Path

# The database's phone names, the English phoneme codes each realises (the first is written
# to its units; K, P and x are the unaspirated stops, L, M and N the syllabic consonants),
# voicing and unit class (1: stop-like, played as closure and release; 3: everything else).
PHONES = [
    ("aa", "A", "voiced", 3), ("ae", "a", "voiced", 3), ("ah", "V", "voiced", 3),
    ("ao", "O", "voiced", 3), ("aw", "W", "voiced", 3), ("ax", "@", "voiced", 3),
    ("ay", "Y", "voiced", 3), ("eh", "e", "voiced", 3), ("er", "R", "voiced", 3),
    ("ey", "E", "voiced", 3), ("ih", "I", "voiced", 3), ("iy", "i", "voiced", 3),
    ("ow", "o", "voiced", 3), ("oy", "y", "voiced", 3), ("uh", "U", "voiced", 3),
    ("uw", "u", "voiced", 3),
    ("w", "w", "voiced", 3), ("y", "j", "voiced", 3), ("r", "r", "voiced", 3),
    ("l", "lL", "voiced", 3), ("m", "mM", "voiced", 3), ("n", "nN", "voiced", 3),
    ("ng", "G", "voiced", 3),
    ("f", "f", "voiceless", 3), ("v", "v", "voiced", 3), ("th", "T", "voiceless", 3),
    ("dh", "D", "voiced", 3), ("s", "s", "voiceless", 3), ("z", "z", "voiced", 3),
    ("sh", "S", "voiceless", 3), ("zh", "Z", "voiced", 3), ("hh", "h", "voiceless", 3),
    ("p", "pP", "voiceless", 1), ("b", "b", "voiced", 1), ("t", "tx", "voiceless", 1),
    ("d", "d", "voiced", 1), ("k", "kK", "voiceless", 1), ("g", "g", "voiced", 1),
    ("ch", "C", "voiceless", 1), ("jh", "J", "voiced", 1),
]

# The header lines of the base voice that the unit voice sets itself.
OWN = {"voice", "id", "rate", "coding", "flags", "pitch"}

# The unit voice's base pitch (Hz). The rule voice's 95 Hz lies near the recordings' own
# (about 86 Hz on vowels), yet the playback, which takes one output period's worth of
# samples from each recorded period, is heard better with the periods shortened than
# kept or lengthened: on the intelligibility benchmark's tuning sentences 85 Hz lost
# about 1.3 points of word errors against 95 Hz and 105 to 125 Hz gained about 1.5.
PITCH = 105

# Entries of the duration rule's table (TDUR) that the unit voice sets apart from the rule
# voice's. Klatt's cluster shortening (24: a consonant before a consonant, 70 %; 25: after
# one, 75 %) suits rule frames, whose voiceless stops carry their own aspiration; a
# recorded t-r or k-l puts the aspiration into the sonorant's half, which, shortened,
# plays only a period or two of it, and "train" was heard as "brain". Without it (and at
# 105 Hz) the tuning sentences' word errors fell from 8.4 and 8.1 % to 6.9 and 6.3 %
# (recogniser seeds 1 and 2).
DURATIONS = {24: 100, 25: 100}


def voice_block(source, name):
    lines = source.read_text(encoding="utf-8").splitlines()
    out, inside = [], False
    for line in lines:
        if line.startswith("voice "):
            inside = line.split(None, 1)[1].strip() == name
            continue
        if inside:
            out.append(line)
    if not out:
        raise SystemExit(f"{source}: no voice {name}")
    return out


def with_durations(body, entries):
    """The body with the duration table's entries replaced (the line after "durations")."""
    out, table = [], False
    for line in body:
        if table:
            values = line.split("\t")
            for k, v in entries.items():
                if k >= len(values):
                    raise SystemExit(f"the base voice's duration table has no entry {k}")
                values[k] = str(v)
            line = "\t".join(values)
        table = line.strip() == "durations"
        out.append(line)
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--rule-voices", type=Path, required=True, help="the US rule voices' source")
    p.add_argument("--base", default="Curtis", help="the rule voice whose tables it keeps")
    p.add_argument("--diphones", type=Path, required=True, help="the diphone database (.group)")
    p.add_argument("--name", default="Kal")
    p.add_argument("--pitch", type=int, default=PITCH, help="the base pitch (Hz)")
    p.add_argument("--id", type=int, default=1, help="the voice's variant (US English)")
    p.add_argument("--coding", choices=("pcm16", "g722"), default="pcm16",
                   help="how the units' samples are stored")
    p.add_argument("--out", type=Path, required=True)
    a = p.parse_args()

    body = [l for l in voice_block(a.rule_voices, a.base) if l.split("\t")[0].split(" ")[0] not in OWN]
    # The base voice's rule sets stay; its scalar lines come first, so they are moved
    # ahead of the tables (a scalar ends the table or rule set before it).
    out = [
        "// Generated by voices/unit-voice/make_unit_voice.py; do not edit.",
        "language 00001",
        "name English unit voice",
        "data-version 1",
    ]
    out += [
        f"voice {a.name}",
        f"id {a.id}",
        "rate 16000",
        f"coding {a.coding}",
        f"pitch {a.pitch}",
        "flags units|rule|half-phones",
        f"diphones {a.diphones}",
        "diphone-phones",
    ]
    out += [f"{n}\t{codes}\t{v}\t{c}" for n, codes, v, c in PHONES]
    out += with_durations(body, DURATIONS)
    a.out.parent.mkdir(parents=True, exist_ok=True)
    a.out.write_text("\n".join(out) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
