#!/usr/bin/env python3
"""The intelligibility benchmark's scoring (transcript normalisation, word error
arithmetic, means over seeds) and its two halves. No recognition is run here."""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from intelligibility import (HALVES, MODEL, WIDE, Errors, Row, benchmark_synthesisers,  # noqa: E402
                             difference, error_rate, mean_and_spread, name_voice_columns,
                             normalise, paired_interval, utterance_sets, word_errors)

DICTIONARY = MODEL / "cmudict-en-us.dict"


class VoiceColumns(unittest.TestCase):
    def test_named_from_the_voice_files_and_missing_voices_left_out(self):
        synths = benchmark_synthesisers((None, "1.2", "1.1"), with_espeak=True, with_flite=True)
        # An engine folder without the unit voice: its variant 1 is missing.
        named = name_voice_columns(synths, {"1.0": "Marian", "1.2": "Curtis", "44.2": "Clive"})
        self.assertEqual([s.label for s in named],
                         ["tessera (default voice)", "tessera 1.2 Curtis",
                          "espeak-ng en-us+klatt", "flite kal16"])
        self.assertIs(name_voice_columns(synths, None), synths)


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


class Seeds(unittest.TestCase):
    def test_mean_and_spread(self):
        self.assertEqual(mean_and_spread([47.0]), (47.0, 0.0))
        mean, sd = mean_and_spread([44.0, 46.0, 48.0, 50.0, 52.0])
        self.assertEqual(mean, 48.0)
        self.assertAlmostEqual(sd, 10 ** 0.5)  # sample deviation: 40 / (5 - 1)

    def test_difference_against_the_noise(self):
        def row(rates):  # ten reference words, so errors = rate / 10
            r = Row(("tuning", "sentences"), None, 1, reference_words=10)
            r.errors = {seed: Errors(int(rate // 10), 0, 0) for seed, rate in
                        enumerate(rates, 1)}
            return r
        steady, shifted = row([40, 40, 40, 40, 40]), row([50, 50, 50, 50, 50])
        self.assertEqual(difference(shifted, steady), (10.0, 0.0, True))
        noisy = row([30, 50, 40, 60, 20])
        delta, noise, beyond = difference(noisy, steady)
        self.assertEqual(delta, 0.0)
        self.assertFalse(beyond)
        # sd of the noisy row is 15.8: its standard error over five seeds is 7.1.
        self.assertAlmostEqual(noise, 2 * (250 / 5) ** 0.5)


class PairedInterval(unittest.TestCase):
    @staticmethod
    def row(per_utterance, words=5):
        """A row from {ident: [errors under each seed]}, WORDS reference words each."""
        r = Row(("check", "sentences"), None, len(per_utterance))
        r.utterance_errors = {ident: (words, dict(enumerate(errors, 1)))
                              for ident, errors in per_utterance.items()}
        return r

    def test_cases(self):
        twenty = [f"s{k:02d}" for k in range(20)]
        quiet = self.row({i: [0] for i in twenty})
        # (name, row, other, (difference, low, high) or a check of the triple)
        cases = [
            ("the same errors", self.row({i: [1] for i in twenty}),
             self.row({i: [1] for i in twenty}), (0.0, 0.0, 0.0)),
            # One more error in every five-word utterance: every draw gives 20 points.
            ("a steady shift", self.row({i: [1] for i in twenty}), quiet, (20.0, 20.0, 20.0)),
            # The seeds' mean stands for the utterance: 2 and 0 against 1 and 1.
            ("seeds averaged", self.row({"s00": [2, 0]}), self.row({"s00": [1, 1]}),
             (0.0, 0.0, 0.0)),
        ]
        for name, row, other, expected in cases:
            with self.subTest(name):
                self.assertEqual(paired_interval(row, other), expected)

    def test_one_sentence_does_not_make_a_difference_that_holds(self):
        # Ten errors in one of twenty utterances: 10 points on these sentences, but a draw
        # that leaves that utterance out (about a third of them) gives 0.
        lone = self.row({i: [10 if i == "s07" else 0] for i in
                         (f"s{k:02d}" for k in range(20))})
        quiet = self.row({f"s{k:02d}": [0] for k in range(20)})
        delta, low, high = paired_interval(lone, quiet)
        self.assertAlmostEqual(delta, 10.0)
        self.assertEqual(low, 0.0)
        self.assertGreater(high, delta)
        self.assertEqual(paired_interval(lone, quiet), (delta, low, high))  # seeded draws

    def test_a_difference_spread_over_the_sentences_holds(self):
        # One more error in 15 of 20 utterances: the interval stays above 0.
        spread = self.row({f"s{k:02d}": [1 if k < 15 else 0] for k in range(20)})
        quiet = self.row({f"s{k:02d}": [0] for k in range(20)})
        delta, low, high = paired_interval(spread, quiet)
        self.assertAlmostEqual(delta, 15.0)
        self.assertGreater(low, 0.0)
        self.assertLess(high, 20.1)

    def test_nothing_shared(self):
        self.assertIsNone(paired_interval(self.row({"s01": [1]}), self.row({"s02": [1]})))
        self.assertIsNone(paired_interval(self.row({"s01": [1]}, words=0),
                                          self.row({"s01": [0]}, words=0)))


class Halves(unittest.TestCase):
    def setUp(self):
        self.sets = utterance_sets(HALVES + (WIDE,))

    def test_the_check_half_shares_nothing_with_the_tuning_half(self):
        for kind in ("digits", "sentences"):
            with self.subTest(kind=kind):
                tuning = {u.text for u in self.sets[("tuning", kind)]}
                check = {u.text for u in self.sets[("check", kind)]}
                self.assertEqual(len(tuning), 40)
                self.assertEqual(len(check), 40)
                self.assertFalse(tuning & check)

    def test_the_wide_set_shares_nothing_with_either_half(self):
        for kind in ("digits", "sentences"):
            with self.subTest(kind=kind):
                wide = [u.text for u in self.sets[("wide", kind)]]
                self.assertEqual(len(wide), len(set(wide)))
                for half in HALVES:
                    self.assertFalse(set(wide) & {u.text for u in self.sets[(half.name, kind)]})
        self.assertEqual(len(self.sets[("wide", "digits")]), 120)

    @unittest.skipUnless(DICTIONARY.is_file(), "pocketsphinx-en-us is not installed")
    def test_every_sentence_word_is_in_the_recognisers_dictionary(self):
        # A word the dictionary lacks can never be recognised: it would count against
        # every synthesiser alike and only blur the figures.
        known = {line.split(None, 1)[0] for line in DICTIONARY.read_text().splitlines() if line}
        for half in HALVES + (WIDE,):
            for u in self.sets[(half.name, "sentences")]:
                for word in normalise(u.reference):
                    with self.subTest(half=half.name, id=u.ident, word=word):
                        self.assertIn(word, known)


if __name__ == "__main__":
    unittest.main()
