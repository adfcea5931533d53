#!/usr/bin/env bash
# Every speaking example of the README, run as written (from a scratch folder, with the
# checkout's paths in front of ./tessera and build/native), and the point each one shows.
#   readme_test.sh CHECKOUT
# The build is already made (ctest runs after it): say skips its set-up and build.
set -euo pipefail
top=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export TESSERA_SAY_BUILT=1
# SDL's dummy device plays every rate, as a sound card that takes 16000 Hz does.
export SDL_AUDIODRIVER=dummy

grep -E '^    (\./tessera say|build/native/tools/qenprobe/qenprobe) ' "$top/README.md" |
  sed -e 's/^    //' -e "s|^\./tessera|'$top/tessera'|" -e "s|build/native/|$top/build/native/|g" \
  > "$dir/commands"
[[ $(wc -l < "$dir/commands") -ge 10 ]] || fail "the README's examples were not found"
cd "$dir"
while IFS= read -r command; do
  echo "+ $command"
  bash -c "$command" > "$dir/last.out" 2> "$dir/last.err" < /dev/null ||
    fail "$command: $(cat "$dir/last.err")"
  cat "$dir/last.out"
  cp "$dir/last.out" "$dir/out.$(wc -l < "$dir/commands.done" 2>/dev/null || echo 0)"
  echo "$command" >> "$dir/commands.done"
done < "$dir/commands"

samples() { soxi -s "$dir/$1"; }
(( $(samples spelled.wav) > $(samples plain.wav) + 2205 )) || fail "NATO is not spelled"
(( $(samples skimmed.wav) < $(samples whole.wav) * 3 / 4 )) || fail "the skimmed text is not shorter"
(( $(samples effect.wav) > $(samples plain.wav) / 4 )) || fail "no sound effect"
[[ $(soxi -r sixteen.wav) == 16000 ]] || fail "--rate 16000 spoke at $(soxi -r sixteen.wav) Hz"
(( $(samples path.wav) > 22050 )) || fail "the text with a path was not spoken"
[[ $(samples start.wav) == 11025 ]] || fail "--mute-after 500 gave $(samples start.wav) samples"
cat "$dir"/out.* > "$dir/listings"
grep -q "^44	UK English$" "$dir/listings" || fail "--languages"
grep -q "^1\.2	Curtis" "$dir/listings" || fail "--voices"
grep -q "^phonemes	" "$dir/listings" || fail "--ttp"

# say's mistakes: one line naming what was wrong, then say's own usage (not the probe's).
while IFS='|' read -r expected args; do
  eval "set -- $args"
  if "$top/tessera" say "$@" > /dev/null 2> "$dir/err"; then fail "say $args succeeded"; fi
  [[ $(head -1 "$dir/err") == "tessera say: $expected"* ]] || fail "say $args: $(head -1 "$dir/err")"
  sed -n 2p "$dir/err" | grep -q '^usage: \./tessera say ' || fail "say $args: no usage of say"
  ! grep -q -- "--mute-after\|LIBRARY" "$dir/err" || fail "say $args: the probe's usage"
done <<'CASES'
unknown option '-5 degrees'|'-5 degrees'
unsupported rate '9'|--rate 9 'Hello.'
no text given|-o x.wav
more than one text given|Hello there
-o needs a value|'Hello.' -o
CASES
"$top/tessera" say -o minus.wav -- '-5 degrees' || fail "a text after -- was refused"
echo ok
