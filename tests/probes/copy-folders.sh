#!/usr/bin/env bash
# Runs the copy probe command with "--tmp" and "--dest-root" on two fresh folders, then names
# whatever the run left in them ("LEFT BEHIND") and removes them.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/copy-base-XXXXXX")
dest=$(mktemp -d "${TMPDIR:-/tmp}/copy-dest-XXXXXX")
"$@" --tmp "$base" --dest-root "$dest"
status=$?
for folder in "$base" "$dest"; do
  left=$(ls -A "$folder")
  if [ -n "$left" ]; then
    echo "LEFT BEHIND in $folder:" $left
  else
    echo "nothing left in $folder"
  fi
done
# Copies locked by the probe's lock checks would otherwise stop the removal.
chattr -R -i "$base" "$dest" 2>/dev/null
chmod -R u+rwx "$base" "$dest" 2>/dev/null
rm -rf "$base" "$dest"
exit "$status"
