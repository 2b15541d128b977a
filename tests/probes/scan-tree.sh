#!/usr/bin/env bash
# Builds a tree of small WAV files (SCAN_TREE_FOLDERS folders, 100 unless set, of 200 hard links to
# one 10 ms tone) in a fresh temporary folder and runs the given command with the folder appended.
set -eu
tree=$(mktemp -d "${TMPDIR:-/tmp}/tambrelix-scan-tree-XXXXXX")
trap 'rm -rf "$tree"' EXIT
# 16-bit mono 44.1 kHz, 441 frames of silence.
{
  printf 'RIFF'; printf '\x4a\x03\x00\x00'; printf 'WAVEfmt '
  printf '\x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00'
  printf 'data'; printf '\x72\x03\x00\x00'; head -c 882 /dev/zero
} > "$tree/tone.wav"
mkdir "$tree/d1"
(cd "$tree/d1" && for f in $(seq 1 200); do ln ../tone.wav "f$f.wav"; done)
rm "$tree/tone.wav"
for d in $(seq 2 "${SCAN_TREE_FOLDERS:-100}"); do cp -al "$tree/d1" "$tree/d$d"; done
"$@" "$tree"
