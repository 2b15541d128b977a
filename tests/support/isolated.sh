#!/usr/bin/env bash
# Runs a command with HOME and XDG_* pointed at a fresh temporary folder, removed afterwards.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/tambrelix-test-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/cache" "$root/config" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache" \
  XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp"
"$@"
