#!/usr/bin/env bash
# Runs a probe that writes files and describes what it wrote, so a CTest entry checks a flag that
# only changes output through the lines below (and numbers in them through LIMITS).
#   probe-files.sh <file> [<file> ...] -- <command...>
# The files are removed first, so a file left by an earlier run never passes. After the command,
# one line per file: "file <name>: FILE MISSING", or for audio "<ch> ch, <rate> Hz, <bits> bit
# <encoding>, <frames> frames, peak <dB> dBFS, head <dB> dBFS, tail <dB> dBFS" (head and tail: the
# level of the first and last 10 ms) and the embedded description when there is one; any other
# file is printed as it stands. Exits with the command's status, or 1 when a file is missing.
set -u
files=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  files+=("$1")
  shift
done
shift
for file in "${files[@]}"; do
  rm -f "$file"
  mkdir -p "$(dirname "$file")"
done
"$@"
status=$?
level() { # <sox stats output> <label>: the overall figure on the label's line
  printf '%s\n' "$1" | awk -v label="$2" 'index($0, label) == 1 { print $(NF > 4 ? 4 : NF); exit }'
}
for file in "${files[@]}"; do
  name=$(basename "$file")
  if [ ! -f "$file" ]; then
    echo "file $name: FILE MISSING"
    status=1
    continue
  fi
  if ! soxi "$file" >/dev/null 2>&1; then
    echo "file $name:"
    cat "$file"
    continue
  fi
  whole=$(sox "$file" -n stats 2>&1)
  head=$(sox "$file" -n trim 0 0.01 stats 2>&1)
  tail=$(sox "$file" -n trim -0.01 stats 2>&1)
  description=$(perl -0777 -ne 'print $1 if /(TAMBRELIX export of [^\0]*)/' "$file")
  printf 'file %s: %s ch, %s Hz, %s bit %s, %s frames, peak %s dBFS, head %s dBFS, tail %s dBFS%s\n' \
    "$name" "$(soxi -c "$file")" "$(soxi -r "$file")" "$(soxi -b "$file")" "$(soxi -e "$file")" \
    "$(soxi -s "$file")" "$(level "$whole" "Pk lev dB")" "$(level "$head" "RMS lev dB")" \
    "$(level "$tail" "RMS lev dB")" "${description:+, description '$description'}"
done
exit "$status"
