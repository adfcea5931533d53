#!/usr/bin/env python3
"""Writes the English rule voices as qentool voice sources (.voice).

The voices are authored as readable tables beside this script: the rule frames
(frames.tsv) with their transition rules (transitions.tsv, loci.tsv), the phonemes' elements
and durations (phonemes.tsv), the intonation and duration tables (prosody.txt), the
glottal pulse models (pulses.tsv), the voices' phoneme rules (allophones.rules) and the
voices themselves (voices.tsv). This script turns them into the numbers of a voice file
for one language:

    make_voices.py --tables TABLES.lang --code 00044 --out OUT.voice

TABLES.lang is a language source holding the phoneme table (voices/english/tables.lang);
the voice's first-element table follows that table row for row, and every spoken phoneme
of the table must have elements in phonemes.tsv.

Python 3 standard library only; run by the build.
"""

import argparse
import math
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

TRACKS = ["LF", "F1", "F2", "F3", "A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "V"]
GROUPS = {"F*": ["F1", "F2", "F3"], "A*": [f"A{i}" for i in range(8)]}
# Phoneme-table flags that mark rows spoken through no element: pause, boundary, syllable.
UNSPOKEN = 0x8000 | 0x4000 | 0x1000
PHONEME_FLAGS = {
    "semivowel": 0x0010, "voiceless": 0x0020, "voiced": 0x0040, "liquid": 0x0080,
    "nasal": 0x0100, "fricative": 0x0200, "stop": 0x0400, "vowel": 0x0800,
    "syllable": 0x1000, "boundary": 0x4000, "pause": 0x8000,
}
CONTOURS = ["statement", "question", "exclaim", "continue"]
GROUP_ROWS = ["plain", "type1", "type2", "type3", "accent"]
TONE_ROWS = 16
PULSE_RATE = 10000  # points per second of the pulse models
PULSE_F0 = 100  # reference F0 of the pulse models, Hz


class DataError(Exception):
    pass


def rows(path):
    """The non-comment lines of a table, as lists of fields (tabs or spaces)."""
    out = []
    for number, line in enumerate(Path(path).read_text(encoding="utf-8").splitlines(), 1):
        text = line.split("#", 1)[0].strip()
        if text:
            out.append((number, text.split()))
    return out


def number(text, where):
    try:
        return int(text)
    except ValueError:
        raise DataError(f"{where}: '{text}' is not a whole number") from None


# ---- Rule frames ----------------------------------------------------------------------


def read_transitions(path, frames=None):
    """{class or frame: {track: (fixed, proportion, internal, external)}}; fixed may be
    ('%', n) for n percent of the frame's own target."""
    rules = {}
    for line, f in rows(path):
        where = f"{path.name}:{line}"
        if len(f) != 6:
            raise DataError(f"{where}: expected class, track, fixed, proportion, internal, "
                            "external")
        owner, track = f[0], f[1]
        if frames is not None and owner not in frames:
            raise DataError(f"{where}: no frame '{owner}' in frames.tsv")
        tracks = GROUPS.get(track, [track])
        if any(t not in TRACKS for t in tracks):
            raise DataError(f"{where}: unknown track '{track}'")
        fixed = ("%", number(f[2][:-1], where)) if f[2].endswith("%") else number(f[2], where)
        values = (fixed, number(f[3], where), number(f[4], where), number(f[5], where))
        for t in tracks:
            rules.setdefault(owner, {})[t] = values
    return rules


def read_frames(path):
    """Ordered {name: (class, rank, {track: target})}."""
    frames = {}
    for line, f in rows(path):
        where = f"{path.name}:{line}"
        if len(f) != 3 + len(TRACKS):
            raise DataError(f"{where}: expected name, class, rank and {len(TRACKS)} targets")
        if f[0] in frames:
            raise DataError(f"{where}: frame '{f[0]}' defined twice")
        targets = {t: number(v, where) for t, v in zip(TRACKS, f[3:])}
        for t in TRACKS[4:12]:
            if not 0 <= targets[t] <= 63:
                raise DataError(f"{where}: amplitude {t} must be 0 to 63")
        frames[f[0]] = (f[1], number(f[2], where), targets)
    return frames


def rule_frame(name, frames, transitions, loci):
    """The 66 values of a RULEFRAME: rank, then target, fixed, proportion, internal and
    external for each of the 13 tracks."""
    cls, rank, targets = frames[name]
    if cls not in transitions:
        raise DataError(f"frame {name}: no transition rules for class '{cls}'")
    rule = dict(transitions[cls])
    rule.update(loci.get(name, {}))
    out = {"target": [], "fixed": [], "proportion": [], "internal": [], "external": []}
    for t in TRACKS:
        if t not in rule:
            raise DataError(f"frame {name}: class '{cls}' has no rule for track {t}")
        fixed, proportion, internal, external = rule[t]
        if isinstance(fixed, tuple):
            fixed = targets[t] * fixed[1] // 100
        out["target"].append(targets[t])
        out["fixed"].append(fixed)
        out["proportion"].append(proportion)
        out["internal"].append(internal)
        out["external"].append(external)
    values = [rank]
    for key in ("target", "fixed", "proportion", "internal", "external"):
        values += out[key]
    return values


# ---- Phonemes and the language's table ------------------------------------------------


def read_phonemes(path, frames):
    """{(code, language or None): [(frame, base, minimum)]}; a phoneme's rows are
    consecutive. "x/44" is language 44's own pronunciation of x."""
    phonemes = {}
    last = None
    for line, f in rows(path):
        where = f"{path.name}:{line}"
        if len(f) != 4:
            raise DataError(f"{where}: expected code, frame, base, minimum")
        code, _, lang = f[0].partition("/")
        key = (unescape(code), number(lang, where) if lang else None)
        frame = f[1]
        if frame not in frames:
            raise DataError(f"{where}: no frame '{frame}' in frames.tsv")
        if key in phonemes and key != last:
            raise DataError(f"{where}: the elements of '{f[0]}' must be consecutive")
        base, minimum = number(f[2], where), number(f[3], where)
        if not 0 < minimum <= base:
            raise DataError(f"{where}: durations need 0 < minimum <= base")
        phonemes.setdefault(key, []).append((frame, base, minimum))
        if len(phonemes[key]) > 5:
            raise DataError(f"{where}: a phoneme has at most five elements")
        last = key
    return phonemes


def unescape(field):
    """A character of a qentool source field: U+XXXX, \\uXXXX, \\s or a plain character."""
    if re.fullmatch(r"U\+[0-9A-Fa-f]{4}", field):
        return chr(int(field[2:], 16))
    if field == "\\s":
        return " "
    if re.fullmatch(r"\\u[0-9A-Fa-f]{4}", field):
        return chr(int(field[2:], 16))
    if len(field) == 2 and field[0] == "\\":
        return field[1]
    if len(field) != 1:
        raise DataError(f"'{field}' is not one character")
    return field


def read_phoneme_table(path):
    """[(character, flags)] of the phoneme table of a language source, in table order."""
    table = []
    in_table = False
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        text = line.strip()
        if not text or text.startswith("//"):
            continue
        f = text.split()
        if f[0] in ("table", "ruleset"):
            in_table = f[0] == "table" and len(f) > 1 and f[1] == "phoneme"
            continue
        if in_table and len(f) >= 3:
            flags = 0
            for part in f[2].split("|"):
                if part in PHONEME_FLAGS:
                    flags |= PHONEME_FLAGS[part]
                elif part.startswith("stress="):
                    flags |= int(part[7:])
                elif part.startswith("0x"):
                    flags |= int(part, 16)
                elif part != "-":
                    raise DataError(f"{path}: unknown phoneme flag '{part}'")
            table.append((unescape(f[0]), flags))
    if not table:
        raise DataError(f"{path}: no phoneme table")
    return table


def element_tables(table, language, phonemes):
    """The first-element table (one entry per phoneme-table row), the element rows and the
    frame names in frame-number order, for one language."""
    frame_numbers = {}
    elements = []
    first = []
    pending = []  # unspoken rows waiting for the next spoken row's first element
    for char, flags in table:
        if flags & UNSPOKEN:
            pending.append(len(first))
            first.append(None)
            continue
        spoken = phonemes.get((char, language), phonemes.get((char, None)))
        if spoken is None:
            raise DataError(f"phoneme '{char}' of the phoneme table has no elements in "
                            "phonemes.tsv")
        start = len(elements)
        for frame, base, minimum in spoken:
            number_ = frame_numbers.setdefault(frame, len(frame_numbers))
            elements.append((number_, base, minimum))
        for i in pending:
            first[i] = start
        pending = []
        first.append(start)
    for i in pending:
        first[i] = len(elements)
    order = sorted(frame_numbers, key=frame_numbers.get)
    return first, elements, order


# ---- Prosody ----------------------------------------------------------------------------


def read_prosody(path):
    sections = {}
    current = None
    for line, f in rows(path):
        if len(f) == 1:
            current = f[0]
            sections[current] = []
            continue
        if current is None:
            raise DataError(f"{path.name}:{line}: a row before any section")
        sections[current].append((line, f))
    where = path.name

    contours = {}
    for line, f in sections.get("contours", []):
        if len(f) != 5 or f[0] not in CONTOURS:
            raise DataError(f"{where}:{line}: a contour is: {'|'.join(CONTOURS)}, 4 values")
        contours[f[0]] = [number(v, f"{where}:{line}") for v in f[1:]]

    def tone_rows(section, names):
        out = {}
        for line, f in sections.get(section, []):
            if len(f) != 22 or f[0] not in names:
                raise DataError(f"{where}:{line}: a {section} row is a name and 21 values")
            v = [number(x, f"{where}:{line}") for x in f[1:]]
            # stretch, limit, start, reserved 0, then three blocks of count and 5 rates
            row = v[:3] + [0] + v[3:]
            for s in range(3):
                count = row[4 + 6 * s]
                rates = row[5 + 6 * s:10 + 6 * s]
                if not 0 <= count <= 5 or any(r == 0 for r in rates[:count]):
                    raise DataError(f"{where}:{line}: every counted movement needs a rate")
            out[f[0]] = row
        return out

    groups = tone_rows("groups", GROUP_ROWS)
    tones = tone_rows("tones", [f"stress{i}" for i in range(1, TONE_ROWS)])
    durations = [100] * 26
    for line, f in sections.get("durations", []):
        k = number(f[0], f"{where}:{line}")
        if len(f) != 2 or not 2 <= k <= 25:
            raise DataError(f"{where}:{line}: a duration entry is: index 2..25, percent")
        durations[k] = number(f[1], f"{where}:{line}")
    missing = [c for c in CONTOURS if c not in contours] + [g for g in GROUP_ROWS if g not in groups]
    if missing:
        raise DataError(f"{where}: missing rows: {', '.join(missing)}")
    return contours, groups, tones, durations


# ---- Glottal pulses -----------------------------------------------------------------------


def lf_pulse(tp, te, ta):
    """Points of one LF-model pulse (the differentiated glottal flow), sampled at PULSE_RATE
    for a PULSE_F0 period and ending at the main excitation: the open phase up to te, with
    the flow still present at te returned in the last point (an abrupt closure, as the
    engine's pulses end). The sign follows the engine's default pulse (the closure is the
    large positive point); the closure point is scaled to 16384.

    The open phase is E(t) = E0 exp(a t) sin(pi t / tp); a is found so that the flow at
    the end of the return phase (time constant ta) comes back to zero."""
    period = PULSE_RATE // PULSE_F0
    n = max(2, round(te * period))
    wg = math.pi / tp

    def flow_at_te(a):
        # integral of exp(a t) sin(wg t) from 0 to te
        return (math.exp(a * te) * (a * math.sin(wg * te) - wg * math.cos(wg * te)) + wg) / (
            a * a + wg * wg)

    # The return phase (exponential with time constant ta, closing by the period's end)
    # removes a flow of Ee * ta = -E(te) * ta; choose a so the flows balance.
    def balance(a):
        e_te = math.exp(a * te) * math.sin(wg * te)
        return flow_at_te(a) + e_te * ta

    lo, hi = -50.0, 50.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if balance(lo) * balance(mid) <= 0:
            hi = mid
        else:
            lo = mid
    a = (lo + hi) / 2
    samples = []
    for i in range(n):
        t = (i + 0.5) / n * te
        samples.append(math.exp(a * t) * math.sin(wg * t))
    # The flow left at the end of the open phase closes in one point.
    residual = -sum(samples)
    samples.append(residual)
    peak = max(abs(x) for x in samples)
    return [round(-x / peak * 16384) for x in samples]


def read_pulses(path):
    pulses = {}
    for line, f in rows(path):
        if len(f) != 4:
            raise DataError(f"{path.name}:{line}: a pulse is: name, tp, te, ta")
        tp, te, ta = (float(x) for x in f[1:])
        if not 0 < tp < te < 1 or ta <= 0:
            raise DataError(f"{path.name}:{line}: need 0 < tp < te < 1 and ta > 0")
        pulses[f[0]] = lf_pulse(tp, te, ta)
    return pulses


# ---- Voice rules ------------------------------------------------------------------------


def read_rules(path):
    """The lines of the voices' rule sets (qentool rule source), comments left out."""
    lines = [line.rstrip() for line in Path(path).read_text(encoding="utf-8").splitlines()]
    lines = [line for line in lines if line.strip() and not line.lstrip().startswith("//")]
    if not lines or not lines[0].startswith("ruleset "):
        raise DataError(f"{path.name}: the rules must start with a ruleset line")
    return lines


# ---- Voices ---------------------------------------------------------------------------------

VOICE_COLUMNS = ["lang", "variant", "name", "gender", "age", "pitch", "intonation", "voicing",
                 "headsize", "pulse", "tempo"]


def read_voices(path):
    voices = []
    for line, f in rows(path):
        where = f"{path.name}:{line}"
        if len(f) != len(VOICE_COLUMNS):
            raise DataError(f"{where}: expected {' '.join(VOICE_COLUMNS)}")
        v = dict(zip(VOICE_COLUMNS, f))
        for k in VOICE_COLUMNS:
            if k not in ("name", "pulse"):
                v[k] = number(v[k], where)
        if not -50 <= v["headsize"] <= 50 or not 0 <= v["voicing"] <= 100:
            raise DataError(f"{where}: head size is -50..50 and voicing 0..100")
        voices.append(v)
    return voices


# ---- Output -----------------------------------------------------------------------------------


def tsv(values):
    return "\t".join(str(v) for v in values)


def write_voice_source(code, table, out, data_dir=HERE):
    data_dir = Path(data_dir)
    frames = read_frames(data_dir / "frames.tsv")
    transitions = read_transitions(data_dir / "transitions.tsv")
    loci = read_transitions(data_dir / "loci.tsv", frames)
    phonemes = read_phonemes(data_dir / "phonemes.tsv", frames)
    contours, groups, tones, durations = read_prosody(data_dir / "prosody.txt")
    pulses = read_pulses(data_dir / "pulses.tsv")
    rules = read_rules(data_dir / "allophones.rules")
    voices = [v for v in read_voices(data_dir / "voices.tsv") if v["lang"] == int(code)]
    if not voices:
        raise DataError(f"voices.tsv has no voice for language {code}")

    first, elements, order = element_tables(table, int(code), phonemes)
    frame_rows = [rule_frame(name, frames, transitions, loci) for name in order]

    lines = [
        "// Generated by voices/rule-voices/make_voices.py from the tables beside it; do not",
        "// edit: change the tables.",
        f"language {code}",
        "name English rule voices",
        "data-version 1",
    ]
    plain = groups["plain"]
    for v in sorted(voices, key=lambda v: v["variant"]):
        if v["pulse"] not in pulses:
            raise DataError(f"voice {v['name']}: no pulse model '{v['pulse']}'")
        lines += ["", f"voice {v['name']}", f"id {v['variant']}",
                  f"gender {v['gender']}", f"age {v['age']}", "rate 22050", "coding pcm16",
                  "flags rule" + ("|listed-first" if v["variant"] == 0 else ""),
                  f"pitch {v['pitch']}", f"intonation {v['intonation']}",
                  f"voicing {v['voicing']}", f"headsize {v['headsize'] & 0xFFFFFFFF}"]
        lines += ["weights phonetic\t" + tsv([100] * 11), "weights prosodic\t" + tsv([100] * 7),
                  "weights analysis\t" + tsv([100] * 19), "norms phonetic\t" + tsv([1000] * 11),
                  "norms prosodic\t" + tsv([1000] * 7), "norms analysis\t" + tsv([1000] * 19)]
        lines += rules
        lines.append("pitch-table")
        lines += [tsv(contours[c]) for c in CONTOURS]
        lines.append("stress-table")
        lines += [tsv(groups[g]) for g in GROUP_ROWS]
        lines.append("tone-table")
        for i in range(TONE_ROWS):
            lines.append(tsv(tones.get(f"stress{i}", plain)))
        lines.append("durations")
        tempo = v["tempo"]
        d = list(durations)
        d[2] = d[2] * tempo // 100
        d[3] = d[3] * tempo // 100
        lines.append(tsv(d))
        lines.append("pulses")
        # Pulse 0 is the voice's own; the others are offered to edited voices.
        names_order = [v["pulse"]] + [p for p in pulses if p != v["pulse"]]
        for p in names_order:
            lines.append(tsv([PULSE_RATE, PULSE_F0, len(pulses[p]) - 1] + pulses[p]))
        lines.append("// One entry per row of the language's phoneme table, in its order.")
        lines.append("first-elements")
        lines.append(tsv(first))
        lines.append("elements")
        lines += [tsv(e) for e in elements]
        lines.append("frames")
        for name, values in zip(order, frame_rows):
            lines.append(f"// {name}")
            lines.append(tsv(values))
    Path(out).parent.mkdir(parents=True, exist_ok=True)
    Path(out).write_text("\n".join(lines) + "\n", encoding="utf-8")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tables", required=True,
                        help="a language source holding the phoneme table")
    parser.add_argument("--code", required=True, help="the language code, five digits")
    parser.add_argument("--out", required=True, help="the voice source to write (.voice)")
    parser.add_argument("--data", default=str(HERE), help="folder of the voice tables")
    args = parser.parse_args(argv)
    if not re.fullmatch(r"\d{5}", args.code):
        parser.error("--code takes the five-digit language code")
    try:
        table = read_phoneme_table(args.tables)
        write_voice_source(args.code, table, args.out, args.data)
    except (DataError, OSError) as e:
        print(f"make_voices.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
