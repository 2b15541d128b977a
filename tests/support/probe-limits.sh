#!/usr/bin/env bash
# Runs a probe and checks numbers in its output against limits, so a CTest entry states a
# threshold as a number instead of a digit pattern.
#   probe-limits.sh <perl regex with capture groups> <limit> [<regex> <limit> ...] -- <command...>
# Every captured number of every match must be below its limit, or above it when the limit is
# written ">N"; a pattern that never matches fails too. Prints the probe's output, then one line
# per check; exits non-zero on a failure.
set -u
checks=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  checks+=("$1" "$2")
  shift 2
done
shift
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
failed=0
for ((i = 0; i < ${#checks[@]}; i += 2)); do
  pattern=${checks[i]} limit=${checks[i + 1]}
  verdict=$(printf '%s\n' "$output" | PATTERN="$pattern" LIMIT="$limit" perl -ne '
    BEGIN { ($above, $limit) = $ENV{LIMIT} =~ /^(>?)(.*)$/ }
    while (/$ENV{PATTERN}/g) { $found = 1; for my $v (grep { defined } ($1, $2, $3, $4)) {
      $bad = 1 unless $above ? $v > $limit : $v < $limit; push @values, $v } }
    END { print(!$found ? "not found" : $bad ? ($above ? "under: @values" : "over: @values") : "ok: @values") }')
  bound="< $limit"
  [ "${limit#>}" = "$limit" ] || bound="> ${limit#>}"
  case "$verdict" in
    ok:*) echo "limit $bound $verdict" ;;
    *) echo "LIMIT EXCEEDED: /$pattern/ $bound $verdict"; failed=1 ;;
  esac
done
[ "$failed" -eq 0 ] || exit 1
exit "$status"
