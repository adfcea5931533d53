#!/usr/bin/env python3
"""The rhyme test's word sets and grammars. No recognition is run here."""

import sys
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import intelligibility  # noqa: E402
from rhyme import SETS, grammar, heard_word  # noqa: E402

DICTIONARY = intelligibility.MODEL / "cmudict-en-us.dict"


class WordSets(unittest.TestCase):
    @unittest.skipUnless(DICTIONARY.is_file(), "pocketsphinx-en-us is not installed")
    def test_every_word_is_in_the_recognisers_dictionary(self):
        # A word the dictionary lacks makes pocketsphinx refuse the whole grammar.
        known = {line.split(None, 1)[0] for line in DICTIONARY.read_text().splitlines() if line}
        for name, words in SETS.items():
            for word in words.split():
                with self.subTest(set=name, word=word):
                    self.assertIn(word, known)

    def test_words_of_a_set_are_distinct(self):
        for name, words in SETS.items():
            with self.subTest(set=name):
                self.assertEqual(len(words.split()), len(set(words.split())))

    def test_grammar_admits_the_carrier_around_one_word(self):
        text = grammar("say", ["bail", "dale"])
        self.assertIn("public <utterance> = say ( bail | dale ) again ;", text)

    def test_heard_word(self):
        self.assertEqual(heard_word("say pail again"), "pail")
        self.assertEqual(heard_word("type bat please"), "bat")
        self.assertEqual(heard_word(""), "")


if __name__ == "__main__":
    unittest.main()
