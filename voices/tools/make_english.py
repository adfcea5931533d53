#!/usr/bin/env python3
"""Writes the language source (.lang) of UK English (00044) or US English (00001).

Both are put together from the hand-written parts in voices/english/ and from rules this
script generates:
  - the text table (letters, digits, punctuation, the Latin-1 letters folded to their
    base letters);
  - the number rules of the anomalies pass (STAN);
  - the whole-word exceptions of the letter-to-sound pass (STTP), from exceptions.tsv,
    and the acronyms of acronyms.tsv;
  - the spelling rules of STTP and the numbers and vowel-less words it reads while the
    anomalies pass does not run (names.tsv holds the words they speak);
  - the skim tags of the grammar rules (STGR): bracketed asides and skim.tsv;
  - the syllable and stress rules (STSY), from the English onset clusters.

    make_english.py --accent gb|us --out FILE.lang
"""
import argparse
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
ENGLISH = HERE.parent / "english"

ACCENTS = {
    "gb": {"code": "00044", "name": "UK English", "post": "post-gb.rules"},
    "us": {"code": "00001", "name": "U S English", "post": "post-us.rules"},
}
DATA_VERSION = 1


# ---- Text table --------------------------------------------------------------------

VOWELS = set("aeiouy")
FRONT = set("eiy")
VOICED = set("bdgjlmnrvwz")
# Letters outside ASCII read as their base letter.
FOLDS = {
    "àáâãäå": "a", "ç": "c", "èéêë": "e", "ìíîï": "i", "ñ": "n", "òóôõöø": "o",
    "ùúûü": "u", "ýÿ": "y",
}
# Characters that end a sentence when a space follows, and other punctuation.
CLAUSE = ".!?;:"
SYMBOLS = ",\"()[]{}-/\\&%$£€@#+=*<>~^_|`°–—…"
# Characters that read as another: typographic quotes and dashes.
SAME_AS = {"\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"', "\u2026": "."}


def letter_flags(c):
    names = ["letter"]
    if c in VOWELS:
        names.append("vowel")
        if c in FRONT:
            names.append("front")
    else:
        names.append("consonant")
        if c in VOICED:
            names.append("voiced")
    return "|".join(names)


def char_text(c):
    return "U+%04X" % ord(c) if ord(c) <= 0x20 or ord(c) > 0x7E or c == "\\" else c


def text_table():
    rows = {}
    rows["\n"] = ("\n", "space|clause")
    rows["\r"] = ("\r", "space|clause")
    rows["\t"] = (" ", "space")
    rows[" "] = (" ", "space")
    for c in "abcdefghijklmnopqrstuvwxyz":
        rows[c] = (c, letter_flags(c))
        rows[c.upper()] = (c, letter_flags(c))
    for group, base in FOLDS.items():
        for c in group:
            rows[c] = (base, letter_flags(base))
            if c.upper() != c and len(c.upper()) == 1:
                rows[c.upper()] = (base, letter_flags(base))
    rows["'"] = ("'", "letter")
    for c in "0123456789":
        rows[c] = (c, "digit")
    for c in CLAUSE:
        rows[c] = (c, "symbol|clause")
    for c in SYMBOLS:
        rows[c] = (c, "symbol")
    for c, same in SAME_AS.items():
        rows[c] = (same, rows[same][1])
    out = ["table text"]
    for c in sorted(rows, key=ord):
        mapped, flags = rows[c]
        out.append("%s\t%s\t%s" % (char_text(c), char_text(mapped), flags))
    return "\n".join(out) + "\n"


# ---- Numbers (STAN) ----------------------------------------------------------------

UNITS = ["", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
TEENS = ["ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
         "seventeen", "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty",
        "ninety"]
DIGITS = ["zero"] + UNITS[1:]
SCALES = ["", "thousand", "million", "billion"]
ORDINAL = {"one": "first", "two": "second", "three": "third", "five": "fifth",
           "eight": "eighth", "nine": "ninth", "twelve": "twelfth"}
LONGEST = 12  # digits read as one number; longer runs are read digit by digit
# A currency sign: the unit, its plural, and the same for the hundredth after the point.
CURRENCIES = {"$": ("dollar", "dollars", "cent", "cents"),
              "£": ("pound", "pounds", "penny", "pence"),
              "€": ("euro", "euros", "cent", "cents")}
# The whole part of an amount after its sign: plain digits or digits grouped by commas.
WHOLE_AMOUNTS = ("%s*", "%s*,*", "%s*,*,*")


def ordinal(word):
    if word in ORDINAL:
        return ORDINAL[word]
    if word.endswith("y"):
        return word[:-1] + "ieth"
    return word + "th"


def words(text):
    """Rule output for a run of words: each followed by a space."""
    return "".join(w + "\\s" for w in text.split())


def digits_right(p, commas):
    """Right context of p digits, plain or grouped by commas in threes."""
    if not commas:
        return "D" * p
    head = p % 3
    return "D" * head + ",DDD" * (p // 3)


def tens_rules(key, before_ordinal, right, word, last_group, joins):
    """The rules of a tens digit that reads as word (a teen takes the units digit
    along): as an ordinal before a suffix, after "and" where joins say, else plain."""
    rules = []
    if last_group:
        for j in joins:
            rules.append("%s[%s]%sO=%s" % (j, key, before_ordinal, words("and " + ordinal(word))))
        rules.append("[%s]%sO=%s" % (key, before_ordinal, words(ordinal(word))))
    for j in joins:
        rules.append("%s[%s]%s=%s" % (j, key, right, words("and " + word)))
    rules.append("[%s]%s=%s" % (key, right, words(word)))
    return rules


def amount_whole_rules(d, gb):
    """The last digit of a currency amount's whole part reads the amount's unit after it
    (the rules see a word boundary there, the end of the text included): "$35" thirty
    five dollars, "$1" one dollar; before a decimal point it reads as plain, and a zero
    before the point is not read ("$0.50" fifty cents). These rules stand with those of
    a number's last digit, so a digit before a comma and three more is already read."""
    c = str(d)
    rules = []
    for sign, (one, many, _, _) in CURRENCIES.items():
        if d == 0:
            rules += ["_%s[0]\\.00_=%s" % (sign, words("zero")), "_%s[0]\\.DD_=" % sign,
                      "_%s[0]\\.D=%s" % (sign, words("zero")),
                      "_%s[0]_=%s" % (sign, words("zero " + many))]
        if d == 1:
            rules += ["_%s[1]\\.D=%s" % (sign, words("one")),
                      "_%s[1]_=%s" % (sign, words("one " + one))]
        # Leftward, the forms of the last digit's plain reading: after a teen's first
        # digit, after "hundred" (UK English says "and"), and plain.
        forms = [("1", "")]
        if gb and d:
            forms.append(("00", "and " + UNITS[d]))
        forms.append(("", UNITS[d]))
        for whole in (g % sign for g in WHOLE_AMOUNTS):
            for left, reading in forms:
                rules += ["%s%s[%s]\\.D=%s" % (whole, left, c, words(reading)),
                          "%s%s[%s]_=%s" % (whole, left, c, words(reading + " " + many))]
    return rules


def amount_fraction_rules(d):
    """The digits after a currency amount's point: two are hundredths ("$3.50" three
    dollars and fifty cents, "$1.01" one dollar and one cent, "$2.00" two dollars), and
    the last of any other number of digits reads the unit ("$3.5" three point five
    dollars)."""
    c = str(d)
    rules = []
    for sign, (_, many, hundredth, hundredths) in CURRENCIES.items():
        for whole in (g % sign for g in WHOLE_AMOUNTS):
            point = whole + "\\."
            # The first of the two: tens, a teen taking the second along, or nothing.
            if d == 1:
                rules += ["%s[1]%d_=%s" % (point, x, words(TEENS[x])) for x in range(10)]
            else:
                rules.append("%s[%s]D_=%s" % (point, c, words(TENS[d] if d > 1 else "")))
            # The second, with the hundredths: none after 00, one after 0.
            if d == 0:
                rules.append("%s0[0]_=" % point)
            if d == 1:
                rules.append("%s0[1]_=%s" % (point, words("one " + hundredth)))
            rules += ["%s1[%s]_=%s" % (point, c, words(hundredths)),
                      "%sD[%s]_=%s" % (point, c, words(UNITS[d] + " " + hundredths)),
                      "%s*[%s]_=%s" % (point, c, words(DIGITS[d] + " " + many))]
    return rules


def year_rules(d):
    """Four plain digits from 1100 to 1999 read as a year, in pairs: "1999" nineteen
    ninety nine, "1905" nineteen oh five, "1900" nineteen hundred."""
    if d == 1:
        rules = []
        for y in range(1, 10):
            rules.append("_[1%d]00_=%s" % (y, words(TEENS[y] + " hundred")))
            rules.append("_[1%d]DD_=%s" % (y, words(TEENS[y])))
        return rules
    if d == 0:
        return ["_1%d[0]N_=%s" % (y, words("oh")) for y in range(1, 10)]
    return []


def amount_point_rules():
    """The point of a currency amount before two digits: the unit, and "and" before
    hundredths that are not 00 ("$3.50" three dollars and fifty cents); nothing when
    the whole part is 0 ("$0.50" fifty cents)."""
    rules = []
    for sign, (one, many, _, _) in CURRENCIES.items():
        rules += ["_%s0[.]00_=%s" % (sign, words(many)), "_%s0[.]DD_=" % sign,
                  "_%s1[.]00_=%s" % (sign, words(one)),
                  "_%s1[.]DD_=%s" % (sign, words(one + " and"))]
        for whole in (g % sign for g in WHOLE_AMOUNTS):
            rules += ["%s[.]00_=%s" % (whole, words(many)),
                      "%s[.]DD_=%s" % (whole, words(many + " and"))]
    return rules


def number_rules(gb, currency=True):
    """Single-key rules for the digits. Within a digit's list, rules that need more
    digits to their right come first, and every position ends with a rule that always
    matches, so a rule for position p is reached only when exactly p digits follow."""
    lines = []
    for d in range(10):
        c = str(d)
        rules = amount_fraction_rules(d) if currency else []
        # Digit by digit: after a decimal point, in a run of more than LONGEST digits,
        # and in a run that starts with 0.
        rules.append("D\\.*[%s]=%s" % (c, words(DIGITS[d])))
        rules += year_rules(d)
        for p in range(LONGEST, -1, -1):
            rules.append("%s[%s]%s=%s" % ("D" * (LONGEST - p), c, "D" * p, words(DIGITS[d])))
        # (After a space or at the start of a line: a 0 after a comma is a digit group.)
        for k in range(LONGEST - 1, -1, -1):
            for start in ("\\s", "\\u000A"):
                rules.append("%s0%s[%s]=%s" % (start, "D" * k, c, words(DIGITS[d])))
        if d == 0:
            rules += ["\\s[0]D=zero\\s", "\\u000A[0]D=zero\\s"]
        for p in range(LONGEST - 1, -1, -1):
            g, r = divmod(p, 3)
            scale = SCALES[g]
            for commas in (True, False):
                if commas and p < 3:
                    continue
                right = digits_right(p, commas)
                rest = right[2:] if r == 2 else right[1:] if r == 1 else right
                zeros_rest = rest.replace("D", "0")
                if r == 2:
                    if d == 0:
                        rules.append("[0]%s=" % right)
                        continue
                    base = UNITS[d] + " hundred"
                    # ordinal: 100th
                    if g == 0:
                        rules.append("[%s]00O=%s" % (c, words(UNITS[d] + " hundredth")))
                    rules.append("[%s]00%s=%s" % (c, rest, words(base)))
                    rules.append("[%s]%s=%s" % (c, right, words(base + (" and" if gb else ""))))
                elif r == 1:
                    if d == 0:
                        rules.append("[0]%s=" % right)
                        continue
                    joins = ["0"] if (gb and g == 0) else []
                    if d == 1:
                        for x in range(10):
                            rules += tens_rules(c, str(x), str(x) + rest, TEENS[x], g == 0, joins)
                    else:
                        rules += tens_rules(c, "0", right, TENS[d], g == 0, joins)
                else:
                    # Units: the word, the scale of the group, the teens' second digit.
                    tail = (" " + scale) if scale else ""
                    if g > 0:
                        if not commas:
                            rules.append("[%s]%sO=%s" % (c, zeros_rest, words(
                                (UNITS[d] + " " + ordinal(scale)) if d else ordinal(scale))))
                        rules.append("1[%s]%s=%s" % (c, right, words(scale)))
                        if d == 0:
                            rules.append("00[0]%s=" % right)
                            rules.append("[0]%s=%s" % (right, words(scale)))
                        else:
                            rules.append("[%s]%s=%s" % (c, right, words(UNITS[d] + tail)))
                        continue
                    # The last digit of the number.
                    if currency:
                        rules += amount_whole_rules(d, gb)
                    rules.append("1[%s]O=" % c)
                    if d == 0:
                        rules.append("_[0]=zero\\s")
                        rules.append("[0]=")
                        continue
                    rules.append("1[%s]=" % c)
                    if gb:
                        rules.append("00[%s]O=%s" % (c, words("and " + ordinal(UNITS[d]))))
                        rules.append("00[%s]=%s" % (c, words("and " + UNITS[d])))
                    rules.append("[%s]O=%s" % (c, words(ordinal(UNITS[d]))))
                    rules.append("[%s]=%s" % (c, words(UNITS[d])))
        lines += rules
    # Commas between digit groups go; ordinal suffixes after a digit go.
    lines.append("D[,]DDD=")
    for suffix in ("st", "nd", "rd", "th"):
        lines.append("D[%s]_=" % suffix)
    # The point of a currency amount, then any other decimal point between digits.
    if currency:
        lines += amount_point_rules()
    lines.append("D[.]D=point\\s")
    return lines


def spelling_rules():
    """A word with no vowel letter (y counts as one) is spelt: BBC, NHS, DVD, HTML. Each
    of its letters becomes a word of its own, which the exceptions read as the letter's
    name. (Whole words the anomalies above read otherwise, Mr, km, mph, come first.)"""
    return ["_C[%s]C_=%s\\s" % (x, x) for x in "bcdfghjklmnpqrstvwxz"]


STAN_CLASSES = """class _	E720
class C	E73A
class D	E73F
class N	E724
class *	E72A
class O	E7A0	=	st	nd	rd	th
"""


# ---- Exceptions (STTP) -------------------------------------------------------------

def exceptions(path):
    """The whole-word exceptions: word and phonemes, one a line, # comments."""
    out = []
    if path is None:
        return out
    for number, line in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        parts = line.split()
        if len(parts) != 2:
            sys.exit("exceptions.tsv:%d: a line holds a word and its phonemes" % number)
        out.append(parts)
    return out


def escape_word(word):
    special = set("_#^:.+%&@D[]=\\")
    return "".join("\\" + c if c in special else c for c in word)


def sttp(letters, exceptions_path, gb):
    head, _, rules = letters.partition("\nsingle\n")
    single, pair = [], []
    words = lexicon()
    for word, phonemes in exceptions(exceptions_path):
        if word == "z":  # a spelt word's z: zed in UK English
            phonemes = letter_name("z", gb, words)
        rule = "_[%s]_=%s" % (escape_word(word), phonemes)
        (single if len(word) == 1 else pair).append(rule)
    single = spelling_sttp(gb, words) + single + numbers_sttp(gb, words) + \
        symbols_sttp(words) + consonant_words_sttp(gb, words)
    pair = acronyms_sttp(gb, words) + pair
    classes = "class N\tE724\nclass *\tE72A\nclass O\tE7A3\t=\tst\tnd\trd\tth\n"
    return (head + "\n" + classes + "single\n" + "\n".join(single) + "\n" +
            rules.rstrip("\n") + "\npair\n" + "\n".join(pair) + "\n")


# ---- Reading parameters in the letter-to-sound pass (STTP) -------------------------
#
# While Spelling is on, the anomalies pass does not run and the letter-to-sound pass
# alone reads the text (with single-key rules only while the Spelling value is odd). So
# STTP holds, before its letter rules: the spelling rules, which answer the engine's
# spelling test (bit 0 letters, bit 1 digits, bit 2 spaces, bit 3 punctuation and
# symbols: each spelt by its name, as a word of its own); the numbers, read as the
# anomalies read them (without currency); and the spelling of words without a vowel
# letter. The acronyms of acronyms.tsv are whole-word exceptions.

SPELT = "\\uE72F"  # the spelling test of the key symbol's class
# The names of the vowel letters (the exceptions read a, i as words).
VOWEL_NAMES = {"a": "E", "e": "i", "i": "Y", "o": "o", "u": "ju"}
# Names of punctuation and symbols, and the phrase end that punctuation keeps.
SYMBOL_NAMES = {
    ".": ("full stop", "period"), "!": ("exclamation mark", "exclamation point"),
    "?": "question mark", ",": "comma", ";": "semicolon", ":": "colon",
    "\"": "quote", "'": "apostrophe", "(": ("open bracket", "open parenthesis"),
    ")": ("close bracket", "close parenthesis"), "[": "open square bracket",
    "]": "close square bracket", "{": "open brace", "}": "close brace", "-": "hyphen",
    "/": "slash", "\\": "backslash", "&": "ampersand", "%": "percent", "$": "dollar",
    "£": "pound", "€": "euro", "@": "at", "#": ("hash", "number sign"), "+": "plus",
    "=": "equals", "*": "star", "<": "less than", ">": "greater than", "~": "tilde",
    "^": "caret", "_": "underscore", "|": "bar", "`": "grave", "°": "degree",
    "–": "dash", "—": "dash",
}
PHRASE_ENDS = {".": ".", "!": "!", "?": "?", ",": ",", ";": ",", ":": ":"}
SPACE_NAME = "space"


def symbol_name(c, gb):
    name = SYMBOL_NAMES[c]
    return name if isinstance(name, str) else name[0 if gb else 1]


def read_table(path):
    out = {}
    if path.exists():
        for word, phonemes in exceptions(path):
            out[word] = phonemes
    return out


def lexicon():
    """Word -> accent-neutral phonemes: names.tsv, then the whole-word exceptions."""
    words = read_table(ENGLISH / "names.tsv")
    words.update(read_table(ENGLISH / "exceptions.tsv"))
    return words


def number_words(rules):
    out = []
    for rule in rules:
        out += [w for w in rule.rsplit("=", 1)[1].split("\\s") if w]
    return out


def spoken_words():
    """Every word the generated STTP rules speak (make_lexicon.py looks them up)."""
    words = set(number_words(number_rules(True, False) + number_rules(False, False)))
    for c in SYMBOL_NAMES:
        for gb in (True, False):
            words.update(symbol_name(c, gb).split())
    words.update(DIGITS)
    words.add(SPACE_NAME)
    # The consonant letters, spelt by their names (the vowels' and z's are above).
    words.update(c for c in "bcdfghjklmnpqrstvwxy")
    for _, text in anomaly_symbols():
        words.update(text.split())
    return words


def pronounce(text, words):
    out = []
    for w in text.split():
        if w not in words:
            sys.exit("make_english: no pronunciation of %r (run make_lexicon.py)" % w)
        out.append(words[w])
    return "\\s".join(out)


def letter_name(c, gb, words):
    if c in VOWEL_NAMES:
        return VOWEL_NAMES[c]
    if c == "z":
        return "zed" if gb else "zi"
    return words[c]


def rule_char(c, classes):
    """A literal character of a rule, escaped where the rule set reads it otherwise."""
    if c == " ":
        return "\\s"
    if c == "\n":
        return "\\u000A"
    if c in classes or c in "[]=\\":
        return "\\" + c
    return c


STTP_CLASSES = set("_#^:.+D%&@NO*")
# The number rules of STAN in STTP's notation: its class symbols, then characters that
# are classes in STTP.
STAN_TO_STTP = {"_": "_", "D": "D", "N": "N", "*": "*", "O": "O", "C": ":"}


def restate(rule, words):
    """A STAN number rule as an STTP rule: the same contexts, the words as phonemes."""
    match, replacement = rule.rsplit("=", 1)
    out, i = [], 0
    while i < len(match):
        c = match[i]
        if c == "\\":
            n = 6 if match[i + 1] == "u" else 2
            piece = match[i:i + n]
            literal = {"\\s": " ", "\\u000A": "\n"}.get(piece, piece[1:])
            out.append(rule_char(literal, STTP_CLASSES))
            i += n
            continue
        if c in "[]":
            out.append(c)
        elif c in STAN_TO_STTP:
            out.append(STAN_TO_STTP[c])
        else:
            out.append(rule_char(c, STTP_CLASSES))
        i += 1
    spoken = pronounce(replacement.replace("\\s", " "), words)
    return "".join(out) + "=" + spoken + ("\\s" if spoken else "")


def spelling_sttp(gb, words):
    """The spelling rules, first in each key's list."""
    rules = []

    def spell(key, spoken):
        rules.append("%s[%s]=\\s%s" % (SPELT, rule_char(key, STTP_CLASSES), spoken))

    for c in "abcdefghijklmnopqrstuvwxyz":
        spell(c, letter_name(c, gb, words) + "\\s")
    spell("'", pronounce(symbol_name("'", gb), words) + "\\s")
    for d in range(10):
        spell(str(d), pronounce(DIGITS[d], words) + "\\s")
    spell(" ", pronounce(SPACE_NAME, words) + "\\s")
    for c in SYMBOL_NAMES:
        if c == "'":
            continue
        spoken = pronounce(symbol_name(c, gb), words)
        spell(c, spoken + PHRASE_ENDS.get(c, "\\s"))
    return rules


def numbers_sttp(gb, words):
    """The numbers as the anomalies read them, for the passes where they do not run."""
    return [restate(r, words) for r in number_rules(gb, currency=False)]


# A symbol rule of the anomalies: the symbol alone, read as words.
SYMBOL_RULE = re.compile(r"^\[(\\?.)\]=\\s(.+)\\s$")


def anomaly_symbols():
    """(symbol, words) of the anomalies' rules that read a symbol anywhere as words."""
    out = []
    for line in (ENGLISH / "anomalies.rules").read_text(encoding="utf-8").splitlines():
        m = SYMBOL_RULE.match(line)
        if m:
            out.append((m.group(1)[-1], m.group(2).replace("\\s", " ")))
    return out


def symbols_sttp(words):
    """The symbols the anomalies read as words, read so where they do not run ("50%" is
    fifty percent while spelling letters, or with Anomalies off)."""
    return ["[%s]=\\s%s\\s" % (rule_char(c, STTP_CLASSES), pronounce(text, words))
            for c, text in anomaly_symbols()]


def consonant_words_sttp(gb, words):
    """A word without a vowel letter is spelt (as the anomalies spell it)."""
    return ["_:[%s]:_=\\s%s\\s" % (x, letter_name(x, gb, words)) for x in "bcdfghjklmnpqrstvwxz"]


def acronyms_sttp(gb, words):
    out = []
    for line in (ENGLISH / "acronyms.tsv").read_text(encoding="utf-8").splitlines():
        word = line.split("#", 1)[0].strip()
        if word:
            out.append("_[%s]_=%s" % (escape_word(word),
                                      "\\s".join(letter_name(c, gb, words) for c in word)))
    return out


# ---- Skim tags (STGR) --------------------------------------------------------------

ASIDE_MARK = "// ---- make_english.py puts the rules of bracketed asides here (tag b)"
# Words of a bracketed aside are matched as runs of consonant and vowel letters, with
# up to this many vowel groups after a word's first letter.
ASIDE_GROUPS = 3


def aside_rules():
    """Tag b for the words of a bracketed aside of up to four words: the word after the
    opening bracket, the word after that, the word before the closing bracket and the
    word before that. (A rule sees a fixed stretch of text around its word, so the middle
    of a longer aside keeps its own tags.) Function words keep theirs: their rules come
    first."""
    words = [":" + "#:" * k for k in range(ASIDE_GROUPS + 1)]
    rules = []
    for x in "abcdefghijklmnopqrstuvwxyz":
        rules += ["([%s]=b" % x, "(\\s[%s]=b" % x]
        rules += ["(%s%s\\s[%s]=b" % (gap, w, x) for gap in ("", "\\s") for w in words]
        rules += ["[%s]%s)=b" % (x, w) for w in words]
        rules += ["[%s]%s\\s%s)=b" % (x, w, v) for w in words for v in words]
    return rules


def skim_rules():
    out = []
    for line in (ENGLISH / "skim.tsv").read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            word, tag = line.split()
            out.append("_[%s]_=%s" % (escape_word(word), tag))
    return out


def grammar():
    text = (ENGLISH / "grammar.rules").read_text(encoding="utf-8")
    if ASIDE_MARK not in text or "\nruleset STBN" not in text:
        sys.exit("make_english: grammar.rules lacks its marks")
    text = text.replace(ASIDE_MARK, ASIDE_MARK + "\n" + "\n".join(aside_rules()))
    stgr, _, rest = text.partition("\nruleset STBN")
    return stgr.rstrip("\n") + "\n" + "\n".join(skim_rules()) + "\n\nruleset STBN" + rest


# ---- Syllables and stress (STSY) ---------------------------------------------------

CONSONANTS = "pbtdkgfvTDszSZhCJmnGlrwj"
FULL = "iIeaAQOUuV3EYWoyXqc"
REDUCED = "@LMN"
# Onsets of more than one consonant: the first consonant and what may follow it.
CLUSTERS = {
    "p": ["l", "r", "j"], "b": ["l", "r", "j"], "t": ["r", "w"], "d": ["r", "w"],
    "k": ["l", "r", "w", "j"], "g": ["l", "r", "w"], "f": ["l", "r", "j"],
    "v": ["j"], "T": ["r"], "S": ["r"], "h": ["j"], "m": ["j"],
    "s": ["pr", "pl", "tr", "kr", "kw", "kj", "p", "t", "k", "m", "n", "l", "w", "f"],
}


def stsy():
    """Every syllable opens with a marker before its onset: + primary stress (the first
    full vowel of the word), * secondary stress (a later full vowel), - unstressed (a
    reduced vowel or syllabic consonant, a later ɪ, a final iː or oʊ)."""
    out = ["ruleset STSY",
           "class _\tE720",
           "class :\tE73A",
           "class ^\tE721",
           "class #\tE7C0\t=\t" + "\t".join(FULL + REDUCED),
           "class F\tE7C1\t=\t" + "\t".join(FULL),
           "class ~\tE7C2\t=\t" + "\t".join(REDUCED),
           "single",
           # A word pause after another pause or a phrase end goes: the spelling rules
           # open and close every name they read with one.
           "_[\\s]="]
    # Left contexts under which a syllable holds the word's first full vowel.
    firsts = ["_", "_:~:", "_:~:~:"]

    def variants(focus):
        """Rules for a syllable whose onset is focus, the nucleus following it."""
        rules = ["[%s]~=-%s" % (focus, focus)]
        for f in firsts:
            rules.append("%s[%s]F=+%s" % (f, focus, focus))
        rules += ["[%s]I=-%s" % (focus, focus), "[%s]i_=-%s" % (focus, focus),
                  "[%s]o_=-%s" % (focus, focus), "[%s]F=*%s" % (focus, focus)]
        return rules

    for c in CONSONANTS:
        # A consonant inside a word-initial cluster that is not an onset of its own.
        out.append("_:^[%s]=%s" % (c, c))
        for tail in CLUSTERS.get(c, []):
            out += variants(c + tail)
        out += variants(c)
        # A word-initial consonant that no vowel follows at once.
        out.append("_[%s]:~=-%s" % (c, c))
        out.append("_[%s]:=+%s" % (c, c))
    for v in FULL + REDUCED:
        # A vowel that opens a word or follows another.
        if v in REDUCED:
            out += ["_[%s]=-%s" % (v, v), "#[%s]=-%s" % (v, v)]
            continue
        out.append("_[%s]=+%s" % (v, v))
        out.append("_:~[%s]=+%s" % (v, v))
        if v in "io":
            out.append("#[%s]_=-%s" % (v, v))
        out.append("#[%s]=%s%s" % (v, "-" if v == "I" else "*", v))
    return "\n".join(out) + "\n"


# ---- The whole source --------------------------------------------------------------

def build(accent, exceptions_path=ENGLISH / "exceptions.tsv"):
    a = ACCENTS[accent]
    parts = [
        "// %s: written by voices/tools/make_english.py from voices/english/; edit those."
        % a["name"],
        "language " + a["code"],
        "name " + a["name"],
        "data-version %d" % DATA_VERSION,
        "",
        text_table(),
        (ENGLISH / "tables.lang").read_text(encoding="utf-8"),
        "ruleset STAN\n" + STAN_CLASSES + "single\n" +
        (ENGLISH / "anomalies.rules").read_text(encoding="utf-8") +
        "\n".join(number_rules(accent == "gb") + spelling_rules()) + "\n",
        grammar(),
        sttp((ENGLISH / "letters.rules").read_text(encoding="utf-8"), exceptions_path,
             accent == "gb"),
        stsy(),
        (ENGLISH / a["post"]).read_text(encoding="utf-8"),
        (ENGLISH / "prosody.rules").read_text(encoding="utf-8"),
    ]
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--accent", choices=sorted(ACCENTS), required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--no-exceptions", action="store_true",
                        help="leave out the whole-word exceptions (for measuring the rules)")
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    text = build(args.accent, None if args.no_exceptions else ENGLISH / "exceptions.tsv")
    if not out.exists() or out.read_text(encoding="utf-8") != text:
        out.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
