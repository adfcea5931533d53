#!/usr/bin/env bash
# qenprobe over qen.so, used as a speech command is used: its speech equals what the
# engine instance delivers (qentool say speaks through the instance directly), whatever
# the text comes from; it stops mid-utterance on request, checks its output before
# speaking, keeps an existing file when it fails, reports rejected voice files, and its
# memory does not grow with the length of the speech.
#   qenprobe_test.sh QENPROBE QENTOOL ENGINE_FOLDER [sanitized]
# Under the sanitizers the memory is not measured (freed memory is held in quarantine).
set -euo pipefail
probe=$1 qentool=$2 build=$3 sanitized=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# An engine folder of this test's own: the engine and --rate write its settings.
engine=$dir/engine
mkdir "$engine"
cp "$build/qen.so" "$build/KesABF.so" "$build/KesTTS.portable" "$engine/"
cp -r "$build/Settings" "$build/Language" "$engine/"
ln -s "$build/SFX" "$engine/SFX"
lib=$engine/qen.so

text="The quick brown fox jumps over the lazy dog."
"$qentool" say --engine "$engine" --voice 44.2 -o "$dir/instance.wav" "$text"

# The same bytes through the exports, with the text from the command line, a file and
# standard input.
"$probe" "$lib" --voice 44.2 --speak "$text" -o "$dir/a.wav"
cmp "$dir/instance.wav" "$dir/a.wav" || fail "--speak differs from the instance's speech"
printf '%s' "$text" > "$dir/text.txt"
"$probe" "$lib" --voice 44.2 -f "$dir/text.txt" -o "$dir/b.wav"
cmp "$dir/a.wav" "$dir/b.wav" || fail "-f FILE differs"
printf '%s' "$text" | "$probe" "$lib" --voice 44.2 -o "$dir/c.wav" -
cmp "$dir/a.wav" "$dir/c.wav" || fail "standard input differs"

# A text of many paragraphs goes to the engine a piece at a time, queued behind the speech
# as it plays (three pieces here), and speaks exactly as the whole text given at once.
python3 - > "$dir/paragraphs.txt" <<'PY'
import sys
s = ("The kettle is boiling, so I will make some tea. Could you pass me the salt? "
     "We walked along the river after lunch, and \\p0=60\\then we went home. ")
sys.stdout.write("\n".join("%s %d." % (s * 2, k) for k in range(48)))
PY
"$qentool" say --engine "$engine" --voice 44.2 -o "$dir/paragraphs-instance.wav" -- "$(cat "$dir/paragraphs.txt")"
"$probe" "$lib" --voice 44.2 -f "$dir/paragraphs.txt" -o "$dir/paragraphs.wav"
cmp "$dir/paragraphs-instance.wav" "$dir/paragraphs.wav" || fail "a text in pieces differs from the whole"

# A text that begins with "-" after "--".
"$qentool" say --engine "$engine" --voice 44.2 -o "$dir/minus-instance.wav" -- "-5 degrees."
"$probe" "$lib" --voice 44.2 -o "$dir/minus.wav" -- "-5 degrees."
cmp "$dir/minus-instance.wav" "$dir/minus.wav" || fail "a text after -- differs"

# Stopped after 300 ms of speech: exactly 300 ms, the start of the whole.
"$probe" "$lib" --voice 44.2 --mute-after 300 -o "$dir/muted.wav" "$text"
[[ $(soxi -s "$dir/muted.wav") == 6615 ]] || fail "muted after $(soxi -s "$dir/muted.wav") samples"
cmp -n $((6615 * 2)) <(tail -c +45 "$dir/muted.wav") <(tail -c +45 "$dir/a.wav") ||
  fail "the muted speech is not the start of the whole"

# The output is checked before speaking; a failed run keeps what was there.
if "$probe" "$lib" -o "$dir/missing/x.wav" "$text" 2>"$dir/err"; then fail "wrote into a missing folder"; fi
grep -q "cannot write" "$dir/err" || fail "no reason given: $(cat "$dir/err")"
if "$probe" "$lib" -o "$dir" "$text" 2>"$dir/err"; then fail "wrote onto a folder"; fi
cp "$dir/a.wav" "$dir/keep.wav"
if "$probe" "$lib" --voice 99.0 -o "$dir/keep.wav" "$text" 2>"$dir/err"; then fail "spoke with no voice"; fi
grep -q "not installed" "$dir/err" || fail "no reason given: $(cat "$dir/err")"
cmp "$dir/a.wav" "$dir/keep.wav" || fail "a failed run changed the existing file"
[[ ! -e "$dir/keep.wav.part" ]] || fail "a failed run left its temporary file"

# --rate is the run's alone: the installation's settings file stays as it was, byte for
# byte, after a run, after a run killed midway, and with two runs side by side each speaks
# at its own rate.
# Waits (at most 60 s) until the file has data.
waitFor() { for ((i = 0; i < 1200; ++i)); do [[ -s $1 ]] && return; sleep 0.05; done; }
words() { for ((i = 0; i < $1; ++i)); do printf 'seven lazy dogs sleep. '; done; }
words 160 > "$dir/long.txt"
cp "$engine/Settings/KesTTS.ini" "$dir/settings.before"
"$probe" "$lib" --voice 44.2 --rate 11025 -o "$dir/r.wav" "$text"
[[ $(soxi -r "$dir/r.wav") == 11025 ]] || fail "rate $(soxi -r "$dir/r.wav")"
cmp -s "$dir/settings.before" "$engine/Settings/KesTTS.ini" || fail "--rate changed the stored settings"
mkdir "$dir/tmp"  # where the killed run's own folder stays behind
TMPDIR=$dir/tmp "$probe" "$lib" --rate 11025 -f "$dir/long.txt" -o "$dir/killed.wav" &
pid=$!
waitFor "$dir/killed.wav.part"
kill -KILL "$pid"; wait "$pid" 2>/dev/null || true
cmp -s "$dir/settings.before" "$engine/Settings/KesTTS.ini" || fail "a killed --rate run left its rate stored"
rm -f "$dir/killed.wav.part"
"$probe" "$lib" --rate 11025 -f "$dir/long.txt" -o "$dir/side-a.wav" &
a=$!
"$probe" "$lib" --rate 22050 -o "$dir/side-b.wav" "$text"
wait "$a"
[[ $(soxi -r "$dir/side-a.wav") == 11025 && $(soxi -r "$dir/side-b.wav") == 22050 ]] ||
  fail "runs side by side: $(soxi -r "$dir/side-a.wav") and $(soxi -r "$dir/side-b.wav") Hz"
"$probe" "$lib" --voice 44.2 -o "$dir/after.wav" "$text"
cmp "$dir/a.wav" "$dir/after.wav" || fail "a run after the --rate runs does not speak as before"

# SIGINT and SIGTERM stop a run that writes a file without leaving its temporary behind.
for signal in INT TERM; do
  "$probe" "$lib" -f "$dir/long.txt" -o "$dir/stopped.wav" &
  pid=$!
  waitFor "$dir/stopped.wav.part"
  [[ -s "$dir/stopped.wav.part" ]] || fail "no temporary file while speaking"
  kill "-$signal" "$pid"
  if wait "$pid"; then fail "a run stopped by SIG$signal reported success"; fi
  [[ ! -e "$dir/stopped.wav.part" && ! -e "$dir/stopped.wav" ]] ||
    fail "SIG$signal left $(ls "$dir" | grep stopped)"
done

# Only a complete \pN=V\ is a mark; any other backslash is text and is spoken.
phonemes() { "$probe" "$lib" --ttp "$1" | sed -n 's/^phonemes	//p'; }
[[ $(phonemes 'The \p2=1\NATO\p2=0\ reports.') != "$(phonemes 'The NATO reports.')" ]] ||
  fail "a spelling mark was not taken"
for broken in 'a \p2=x\ b' 'a \p99=1\ b' 'a \p2=1 b' 'a \p2=\ b' 'a \p=1\ b' 'a \q b'; do
  out=$(phonemes "$broken") || fail "refused the text $broken"
  [[ $out != "$(phonemes 'a b')" ]] || fail "the text of $broken was not spoken"
done
phonemes 'a b \' >/dev/null || fail "refused a text that ends in a backslash"
printf 'The notes are in C:\\projects\\notes today.\n' > "$dir/notes.txt"
"$probe" "$lib" -f "$dir/notes.txt" -o "$dir/notes.wav" || fail "refused a text with a path in it"
"$probe" "$lib" -o "$dir/short-notes.wav" "The notes are in today."
(( $(soxi -s "$dir/notes.wav") > $(soxi -s "$dir/short-notes.wav") + 11025 )) ||
  fail "the path in the text was not spoken"

# The analysis prints each result on one line, whatever characters it holds.
[[ $("$probe" "$lib" --ttp "Hello. There" | wc -l) == 3 ]] || fail "--ttp printed more than three lines"

# An argument that is no option: one line saying so, then the usage.
if "$probe" "$lib" "-5 degrees" 2>"$dir/err"; then fail "took -5 degrees for an option"; fi
head -1 "$dir/err" | grep -q "unknown option '-5 degrees'.*--" || fail "no reason given: $(head -1 "$dir/err")"

# Listings and the analysis.
"$probe" "$lib" --languages | grep -q "^44	UK English$" || fail "--languages"
"$probe" "$lib" --voices | grep -q "^44\.2	" || fail "--voices"
"$probe" "$lib" --ttp "Hello." | grep -q "^phonemes	" || fail "--ttp"

# A voice file that fails validation is named on standard error.
head -c 5000 "$engine/Language/00044/english.vcx" > "$engine/Language/00044/broken.vcx"
"$probe" "$lib" --voices 2>"$dir/err" >/dev/null
grep -q "broken.vcx" "$dir/err" || fail "the broken voice file was not reported"
rm "$engine/Language/00044/broken.vcx"

# A listed voice whose data is rejected when it is loaded (here Kal's header no longer
# matches its checksum) is an error the caller sees, not silence with success.
python3 - "$engine/Language/00001/kal.vcx" <<'PY'
import struct, sys
path = sys.argv[1]
b = bytearray(open(path, 'rb').read())
directory = struct.unpack_from('<I', b, 128)[0]
for k in range(struct.unpack_from('<I', b, directory)[0]):
    entry = directory + 4 + 12 * k
    if bytes(b[entry:entry + 4]) == b'VOHI':
        b[struct.unpack_from('<I', b, entry + 4)[0] + 268] ^= 0x40
open(path + '.new', 'wb').write(b)
PY
mv "$engine/Language/00001/kal.vcx" "$dir/kal.vcx"
mv "$engine/Language/00001/kal.vcx.new" "$engine/Language/00001/kal.vcx"
"$probe" "$lib" --voices 2>/dev/null | grep -q "^1\.1	Kal" || fail "the damaged Kal is not listed"
if "$probe" "$lib" --voice 1.1 -o "$dir/kal.wav" "$text" 2>"$dir/err"; then
  fail "spoke with a voice whose data was rejected"
fi
grep -q "cannot be loaded" "$dir/err" || fail "no reason given: $(cat "$dir/err")"
[[ ! -e "$dir/kal.wav" ]] || fail "a refused voice left a file"

# A truncated voice file is named as rejected, and its voice is an error the caller sees:
# no other voice speaks in its place.
head -c $(( $(stat -c %s "$dir/kal.vcx") / 2 )) "$dir/kal.vcx" > "$engine/Language/00001/kal.vcx"
if "$probe" "$lib" --voice 1.1 -o "$dir/kal.wav" "$text" 2>"$dir/err"; then
  fail "spoke for voice 1.1 from a truncated kal.vcx"
fi
grep -q "kal.vcx: rejected.*truncated" "$dir/err" || fail "the truncated file is not named: $(cat "$dir/err")"
grep -q "voice 1.1 is not installed" "$dir/err" || fail "no reason given: $(cat "$dir/err")"
[[ ! -e "$dir/kal.wav" ]] || fail "a truncated voice left a file"

# Identifiers name variants, not positions: without Kal (variant 1), 1.2 is still Curtis
# and 1.1 is an error that names the voices there are.
rm "$engine/Language/00001/kal.vcx"
"$probe" "$lib" --voice 1.2 -o "$dir/curtis-without-kal.wav" "$text"
"$probe" "$lib" --voices | grep -q "^1\.2	Curtis" || fail "--voices numbers voices by position"
if "$probe" "$lib" --voice 1.1 -o "$dir/kal.wav" "$text" 2>"$dir/err"; then
  fail "--voice 1.1 spoke without Kal"
fi
grep -q "voice 1.1 is not installed.*1\.2 Curtis" "$dir/err" || fail "no voices named: $(cat "$dir/err")"
mv "$dir/kal.vcx" "$engine/Language/00001/kal.vcx"
"$probe" "$lib" --voice 1.2 -o "$dir/curtis.wav" "$text"
cmp "$dir/curtis.wav" "$dir/curtis-without-kal.wav" || fail "1.2 is another voice without Kal"

if [[ -n $sanitized ]]; then
  echo ok
  exit 0
fi

# Memory stays flat as the speech grows: eight times the text, same peak within 3 MB
# (its speech alone would take more than 10 MB).
words 20 > "$dir/short.txt"
peak() { /usr/bin/time -f %M "$probe" "$lib" -f "$1" -o "$dir/m.wav" 2>&1 >/dev/null | tail -1; }
short=$(peak "$dir/short.txt")
long=$(peak "$dir/long.txt")
[[ $(soxi -D "$dir/m.wav" | cut -d. -f1) -ge 120 ]] || fail "the long speech is $(soxi -D "$dir/m.wav") s"
(( long - short < 3072 )) || fail "peak memory grew from $short KB to $long KB"
echo "ok (peak $short KB, then $long KB)"
