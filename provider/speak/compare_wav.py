#!/usr/bin/env python3
"""Checks a WAV of the speech host (32-bit float, 22050 Hz, mono) against a reference WAV of
16-bit samples at the same rate: every reference sample s must come out as the audio unit
makes it, and what follows must be the render block's zero-fill of its last block.

  compare_wav.py engine REFERENCE.wav SPOKEN.wav    engine samples: gain 1.35 at volume 100
  compare_wav.py fallback REFERENCE.wav SPOKEN.wav  fallback voice: s / 32768, no gain
"""
import struct
import sys

BLOCK = 512  # the speech host's render block size


def chunks(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit(f'{path}: not a WAV file')
    at, found = 12, {}
    while at + 8 <= len(data):
        name, size = data[at:at + 4], struct.unpack_from('<I', data, at + 4)[0]
        found[name] = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return found


def single(x):
    """x rounded to a 32-bit float (a product of two floats is exact in a double, so this
    is the float multiplication's result)."""
    return struct.unpack('<f', struct.pack('<f', x))[0]


def main():
    mode, reference, spoken = sys.argv[1:4]
    ref, got = chunks(reference), chunks(spoken)
    tag, channels, rate = struct.unpack_from('<HHI', ref[b'fmt '])
    if (tag, channels, rate) != (1, 1, 22050):
        sys.exit(f'{reference}: not 16-bit mono at 22050 Hz')
    tag, channels, rate, _, _, bits = struct.unpack_from('<HHIIHH', got[b'fmt '])
    if (tag, channels, rate, bits) != (3, 1, 22050, 32):
        sys.exit(f'{spoken}: not 32-bit float mono at 22050 Hz')
    pcm = struct.unpack(f'<{len(ref[b"data"]) // 2}h', ref[b'data'])
    out = struct.unpack(f'<{len(got[b"data"]) // 4}f', got[b'data'])
    gain = single(1.35) if mode == 'engine' else 1.0
    expected = [max(-1.0, min(1.0, single(gain * (s / 32768.0)))) for s in pcm]
    if not len(expected) <= len(out) < len(expected) + BLOCK:
        sys.exit(f'{spoken}: {len(out)} samples for the reference\'s {len(expected)}')
    expected += [0.0] * (len(out) - len(expected))
    wrong = [i for i, (e, o) in enumerate(zip(expected, out)) if e != o]
    if wrong:
        i = wrong[0]
        sys.exit(f'{spoken}: {len(wrong)} samples differ, the first at {i}: '
                 f'{out[i]!r} for {expected[i]!r}')
    print(f'{spoken}: {len(pcm)} samples as the reference predicts')


main()
