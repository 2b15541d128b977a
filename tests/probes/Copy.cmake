# The crash-safe copy: the nine-section probe (its first section measures main-thread stalls) and
# the kill test of copies killed with SIGKILL and swept by the next start.
tambrelix_probe_test(copy-async ARGS --copy-async-probe --mb 200 LABELS timing)
tambrelix_probe_test(copy-kill ARGS --copy-async-probe --kill-test --mb 200 --points 50 LABELS kill
  LIMITS "half-written under a final name ([0-9]+)" 1 "orphans left ([0-9]+)" 1 "journal unreadable ([0-9]+)" 1)
# The control run copies the old way (on the main thread, names not reserved) and must show its faults.
tambrelix_probe_test(copy-async-legacy ARGS --copy-async-probe --mb 200 --legacy-main LABELS timing WILL_FAIL)
