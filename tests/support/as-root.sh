#!/usr/bin/env bash
# Runs a command only as root; for any other user it exits 77, which the entry reports as skipped.
[ "$(id -u)" -eq 0 ] || exit 77
exec "$@"
