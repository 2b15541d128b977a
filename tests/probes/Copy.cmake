# The crash-safe copy: the nine-section probe (its first section measures main-thread stalls) and
# the kill test of copies killed with SIGKILL and swept by the next start.
# The permission checks never skip: they bind for an ordinary user and for root alike.
tambrelix_probe_test(copy-async ARGS --copy-async-probe --mb 200 LABELS timing
  FAIL "${probe_fail_words}|SKIP  [^\n]*oikeusbitit")
tambrelix_probe_test(copy-kill ARGS --copy-async-probe --kill-test --mb 200 --points 50 LABELS kill
  LIMITS "half-written under a final name ([0-9]+)" 1 "orphans left ([0-9]+)" 1 "journal unreadable ([0-9]+)" 1)
# The control run copies the old way (on the main thread, names not reserved) and must show its faults.
tambrelix_probe_test(copy-async-legacy ARGS --copy-async-probe --mb 200 --legacy-main LABELS timing WILL_FAIL)
# As root (.ci/run runs the "root" label so) the permission checks bind through dropped
# capabilities and the immutable flag, and the lock checks an ordinary user skips run too: no
# check of either kind may skip. Skipped for other users.
add_test(NAME probe.copy-async-as-root
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/as-root.sh ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh
          $<TARGET_FILE:tambrelix> --copy-async-probe --mb 200)
set_tests_properties(probe.copy-async-as-root PROPERTIES LABELS "probe;root;timing" SKIP_RETURN_CODE 77 TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "${probe_fail_words}|SKIP  [^\n]*(oikeusbitit|CAP_LINUX_IMMUTABLE)")
