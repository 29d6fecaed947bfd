#!/usr/bin/env bash
# The sample show's music, made here with sox (nothing downloaded): 263 seconds, the length of
# the show, of four chords that change every 8 seconds, a beat from 16 seconds on, a fade at
# the end. 16-bit stereo at 44.1 kHz, FLAC. Made once; delete the file to make it again.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=assets/projects/sample/music.flac
[ -s "$out" ] && exit 0
command -v sox >/dev/null || { echo "music: sox is missing (scripts/setup.sh installs it)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One 8-second section per chord, with and without the beat.
sox -n -r 44100 -c 2 -b 16 "$tmp/kick.wav" synth 0.15 sine 90-40 fade 0 0.15 0.12 pad 0 0.35 gain -n -4
sox "$tmp/kick.wav" "$tmp/beat.wav" repeat 15
chords=("A3 C4 E4" "F3 A3 C4" "C4 E4 G4" "G3 B3 D4")
for i in 0 1 2 3; do
  read -r a b c <<<"${chords[$i]}"
  sox -n -r 44100 -c 3 -b 16 "$tmp/tones.wav" synth 8 sine "$a" sine "$b" sine "$c" tremolo 2 40
  sox "$tmp/tones.wav" -c 2 "$tmp/calm$i.wav" remix 1-3 1-3 gain -n -9 fade 0.05 8 0.3
  sox -m "$tmp/calm$i.wav" "$tmp/beat.wav" "$tmp/beat$i.wav"
done

# 33 sections (264 s), the first two calm, cut to 263 s with a 6-second fade.
parts=()
for n in $(seq 0 32); do
  if [ "$n" -lt 2 ]; then parts+=("$tmp/calm$((n % 4)).wav"); else parts+=("$tmp/beat$((n % 4)).wav"); fi
done
sox "${parts[@]}" "$tmp/show.wav"
mkdir -p "$(dirname "$out")"
sox "$tmp/show.wav" -b 16 "$out.tmp.flac" trim 0 263 fade 0 263 6
mv -f "$out.tmp.flac" "$out"
echo "music: made $out"
