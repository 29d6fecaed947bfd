#!/usr/bin/env bash
# The sample show's music, made here with sox (nothing downloaded): 96 seconds at 120 beats a
# minute (a beat every 0.5 s), six sections of 16 seconds (8 bars) whose chords change every
# 4 seconds:
#   intro  0-16   pads alone
#   A     16-32   pads and a kick on every beat
#   B     32-48   pads, kick and off-beat hats
#   break 48-64   pads alone, another voicing
#   drop  64-80   pads, kick and hats, louder
#   outro 80-96   pads and kick, faded out over the last 6 seconds
# 16-bit stereo at 44.1 kHz, FLAC. Made once; a file of another length (an older show's) is made
# again, and so is one that was deleted.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=assets/projects/sample/music.flac
length=96
rate=44100
if [ -s "$out" ] && command -v soxi >/dev/null && [ "$(soxi -s "$out" 2>/dev/null)" = "$((length * rate))" ]; then
  exit 0
fi
command -v sox >/dev/null || { echo "music: sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
s() { sox -V1 "$@"; }

# One beat (0.5 s) of each drum; 8 beats make a 4-second unit, the length of a chord.
s -n -r $rate -c 2 -b 16 "$tmp/kick1.wav" synth 0.18 sine 110-40 fade 0 0.18 0.14 pad 0 0.32 gain -n -7
s -n -r $rate -c 2 -b 16 "$tmp/hat1.wav" synth 0.05 whitenoise highpass 7000 fade 0 0.05 0.045 pad 0.25 0.2 gain -n -18
s -n -r $rate -c 2 -b 16 "$tmp/silence.wav" trim 0 4
s "$tmp/kick1.wav" "$tmp/kick.wav" repeat 7
s "$tmp/hat1.wav" "$tmp/hat.wav" repeat 7

# Pads: three detuned voices per chord, with a slow swell; the break has its own, lower voicing.
pad() {  # pad <out> <tremolo depth> <note> <note> <note>
  local out=$1 depth=$2
  s -n -r $rate -c 3 -b 16 "$tmp/voices.wav" synth 4 sine "$3" sine "$4" sine "$5" tremolo 0.5 "$depth"
  s "$tmp/voices.wav" -c 2 "$out" remix 1-3 1-3 lowpass 2500 gain -n -12 fade 0.4 4 0.6
}
chords=("A3 C4 E4" "F3 A3 C4" "C4 E4 G4" "G3 B3 D4")
lows=("A2 E3 C4" "F2 C3 A3" "D3 A3 F4" "E3 B3 G#4")
for i in 0 1 2 3; do
  read -r a b c <<<"${chords[$i]}"
  pad "$tmp/pad$i.wav" 30 "$a" "$b" "$c"
  read -r a b c <<<"${lows[$i]}"
  pad "$tmp/low$i.wav" 60 "$a" "$b" "$c"
  s -m -v 1 "$tmp/pad$i.wav" -v 1 "$tmp/kick.wav" "$tmp/a$i.wav"
  s -m -v 1 "$tmp/pad$i.wav" -v 1 "$tmp/kick.wav" -v 1 "$tmp/hat.wav" "$tmp/b$i.wav"
  s -m -v 1.4 "$tmp/pad$i.wav" -v 1.25 "$tmp/kick.wav" -v 1.6 "$tmp/hat.wav" "$tmp/drop$i.wav"
done

# A section is its four chords in order.
section() {  # section <out> <unit prefix>
  local out=$1 prefix=$2
  s "$tmp/${prefix}0.wav" "$tmp/${prefix}1.wav" "$tmp/${prefix}2.wav" "$tmp/${prefix}3.wav" "$out"
}
section "$tmp/intro.wav" pad
section "$tmp/sa.wav" a
section "$tmp/sb.wav" b
section "$tmp/break.wav" low
section "$tmp/drop.wav" drop
section "$tmp/outro.wav" a

s "$tmp/intro.wav" "$tmp/sa.wav" "$tmp/sb.wav" "$tmp/break.wav" "$tmp/drop.wav" "$tmp/outro.wav" "$tmp/show.wav"
mkdir -p "$(dirname "$out")"
s "$tmp/show.wav" -b 16 "$out.tmp.flac" trim 0 $length fade 0 $length 6
mv -f "$out.tmp.flac" "$out"
echo "music: made $out"
