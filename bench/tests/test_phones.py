#!/usr/bin/env python3
"""The phone-level diagnosis's alignment and counts. No recognition is run here."""

import collections
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from phones import align, context_tally, read_dictionary, reference_phones, tally  # noqa: E402


class Align(unittest.TestCase):
    def test_cases(self):
        cases = [
            # reference, heard, expected pairs
            ("DH AH", "DH AH", [("DH", "DH"), ("AH", "AH")]),
            ("DH AH", "V AH", [("DH", "V"), ("AH", "AH")]),
            ("W AO K T", "W AO K", [("W", "W"), ("AO", "AO"), ("K", "K"), ("T", None)]),
            # An inserted phone is not a reference phone: it is left out.
            ("S T AO R M", "S T AO R IY M",
             [("S", "S"), ("T", "T"), ("AO", "AO"), ("R", "R"), ("M", "M")]),
            ("K", "", [("K", None)]),
            ("", "AH", []),
        ]
        for reference, heard, expected in cases:
            with self.subTest(reference=reference, heard=heard):
                self.assertEqual(align(reference.split(), heard.split()), expected)


class Counts(unittest.TestCase):
    def test_heard_dropped_and_heard_as(self):
        counts = collections.defaultdict(collections.Counter)
        tally([("DH", "V"), ("AH", "AH"), ("DH", "DH"), ("T", None)], counts)
        tally([("DH", "V")], counts)
        self.assertEqual(counts["DH"], collections.Counter(n=3, heard=1, V=2))
        self.assertEqual(counts["T"], collections.Counter(n=1, dropped=1))


class Contexts(unittest.TestCase):
    READINGS = {"a": ["AH"], "red": ["R", "EH", "D"], "from": ["F", "R", "AH", "M"],
                "car": ["K", "AA", "R"], "far": ["F", "AA", "R"]}

    def test_each_r_by_its_neighbours_and_place(self):
        cases = [
            # words, heard phones, expected (context, heard) for every R
            ("from", "F ER AH M", [("consonant _ vowel, inside its word", "ER")]),
            ("a red", "AH R EH D", [("vowel _ vowel, word's first", "R")]),
            ("red", "R EH D", [("pause _ vowel, word's first", "R")]),
            ("car", "K AA", [("vowel _ pause, word's last", None)]),
            ("far from", "F AA R F R AH M",
             [("vowel _ consonant, word's last", "R"),
              ("consonant _ vowel, inside its word", "R")]),
        ]
        for words, heard, expected in cases:
            with self.subTest(words=words):
                reference = reference_phones(words.split(), self.READINGS)
                pairs = align([p for p, _, _ in reference], heard.split())
                counts = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
                missed = collections.defaultdict(collections.Counter)
                context_tally(reference, pairs, "R", counts, missed)
                want = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
                for key, h in expected:
                    tally([("R", h)], want[key])
                self.assertEqual({k: counts[k]["R"] for k in counts},
                                 {k: want[k]["R"] for k in want})
                self.assertEqual(sum(missed[k][w] for k in missed for w in missed[k]),
                                 sum(h != "R" for _, h in expected))

    def test_a_one_phone_word_is_a_whole_word_and_misses_name_their_word(self):
        reference = reference_phones(["a", "from"], self.READINGS)
        self.assertEqual(reference[0], ("AH", "a", "whole word"))
        pairs = align([p for p, _, _ in reference], "AH F ER AH M".split())
        counts = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
        missed = collections.defaultdict(collections.Counter)
        context_tally(reference, pairs, "AH", counts, missed)
        self.assertEqual(set(counts), {"pause _ consonant, whole word",
                                       "consonant _ consonant, inside its word"})
        self.assertEqual(sum(sum(c.values()) for c in missed.values()), 0)
        context_tally(reference, pairs, "R", counts, missed)
        self.assertEqual(missed["consonant _ vowel, inside its word"], {"from": 1})


class Dictionary(unittest.TestCase):
    def test_first_reading_of_each_word(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "dict"
            path.write_text("the DH AH\nthe(2) DH IY\npears P EH R Z\n")
            self.assertEqual(read_dictionary(path),
                             {"the": ["DH", "AH"], "pears": ["P", "EH", "R", "Z"]})


if __name__ == "__main__":
    unittest.main()
