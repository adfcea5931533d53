#!/usr/bin/env python3
"""The intelligibility benchmark's scoring: transcript normalisation and word error
arithmetic. No recognition is run here."""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from intelligibility import Errors, error_rate, normalise, word_errors  # noqa: E402


class Normalise(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("The kettle is boiling, so I will make some tea.",
             ["the", "kettle", "is", "boiling", "so", "i", "will", "make", "some", "tea"]),
            ("Don't STOP now!", ["don't", "stop", "now"]),
            ("a well-known road", ["a", "well", "known", "road"]),
            ("'Quoted' words", ["quoted", "words"]),
            ("<s> the(2) [NOISE] cat <sil> sat(3) </s>", ["the", "cat", "sat"]),
            ("four  seven\tzero", ["four", "seven", "zero"]),
            ("", []),
            (" ... ", []),
        ]
        for text, words in cases:
            with self.subTest(text=text):
                self.assertEqual(normalise(text), words)


class WordErrors(unittest.TestCase):
    def test_cases(self):
        # reference, hypothesis, (substitutions, deletions, insertions)
        cases = [
            ("one two three", "one two three", (0, 0, 0)),
            ("one two three", "one four three", (1, 0, 0)),
            ("one two three", "one three", (0, 1, 0)),
            ("one two three", "one two two three", (0, 0, 1)),
            ("one two three", "", (0, 3, 0)),
            ("", "one two", (0, 0, 2)),
            # Equal cost: two substitutions, never two deletions and two insertions.
            ("a b", "c d", (2, 0, 0)),
            ("the cat sat on the mat", "cat sat on a mat today", (1, 1, 1)),
            ("nine one nine", "one nine one nine one", (0, 0, 2)),
        ]
        for ref, hyp, expected in cases:
            with self.subTest(ref=ref, hyp=hyp):
                e = word_errors(ref.split(), hyp.split())
                self.assertEqual((e.substitutions, e.deletions, e.insertions), expected)

    def test_total_is_the_edit_distance(self):
        # Reversal of four distinct words: no alignment beats four edits.
        e = word_errors("a b c d".split(), "d c b a".split())
        self.assertEqual(e.total, 4)

    def test_rate(self):
        self.assertEqual(error_rate(Errors(1, 2, 3), 12), 50.0)
        # Insertions can take the rate past 100 %.
        self.assertEqual(error_rate(word_errors(["a"], ["b", "c", "d"]), 1), 300.0)
        self.assertIsNone(error_rate(Errors(), 0))
        self.assertEqual(Errors(1, 0, 2) + Errors(0, 3, 1), Errors(1, 3, 3))


if __name__ == "__main__":
    unittest.main()
