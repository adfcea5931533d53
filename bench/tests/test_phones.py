#!/usr/bin/env python3
"""The phone-level diagnosis's alignment and counts. No recognition is run here."""

import collections
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from phones import align, read_dictionary, tally  # noqa: E402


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


class Dictionary(unittest.TestCase):
    def test_first_reading_of_each_word(self):
        with tempfile.TemporaryDirectory() as d:
            path = Path(d) / "dict"
            path.write_text("the DH AH\nthe(2) DH IY\npears P EH R Z\n")
            self.assertEqual(read_dictionary(path),
                             {"the": ["DH", "AH"], "pears": ["P", "EH", "R", "Z"]})


if __name__ == "__main__":
    unittest.main()
