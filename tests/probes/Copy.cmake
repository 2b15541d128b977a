# The crash-safe copy: the nine-section probe and the kill test of copies killed with SIGKILL and
# swept by the next start.
# The probe's first section measures the longest main-thread stall during a slow copy. That
# figure depends on the machine's load, so it binds in an entry of its own; the other entries bind
# every other check. A failed check prints "  FAIL  " and its text, and the stall check's text is
# the only one that begins "pa". The first section's scans must also meet the copy while it runs,
# which a loaded machine can miss: every entry is a timing entry, retried.
# The permission checks never skip: they bind for an ordinary user and for root alike. A run
# takes under a minute alone and several on a loaded machine.
set(copy_fail_but_stall "  FAIL  ([^p]|p[^a])|VIRHE|SKIP  [^\n]*oikeusbitit|LEFT BEHIND")
set(copy_verdict "\n(PASS: kaikki tarkistukset|FAIL: [0-9]+ tarkistusta epaonnistui)\n")
# On folders given with "--tmp" and "--dest-root", which the run leaves empty.
add_test(NAME probe.copy-async
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh ${CMAKE_CURRENT_SOURCE_DIR}/probes/copy-folders.sh
          $<TARGET_FILE:tambrelix> --copy-async-probe --mb 200)
set_tests_properties(probe.copy-async PROPERTIES LABELS "probe;timing" TIMEOUT 1200 FAIL_REGULAR_EXPRESSION "${copy_fail_but_stall}"
  PASS_REGULAR_EXPRESSION "lahde: 200 MB \\([^\n]*/copy-base-[^/]*/tambrelix-copy-async-src-[0-9A-F]+\\), kohde: [^\n]*/copy-dest-[^/]*/tambrelix-copy-async-dst-[0-9A-F]+\n.*${copy_verdict}nothing left in [^\n]*\nnothing left in ")
tambrelix_probe_test(copy-async-stall ARGS --copy-async-probe --mb 200 LABELS timing FAIL "  FAIL  paasaie|VIRHE")
set_tests_properties(probe.copy-async-stall PROPERTIES
  PASS_REGULAR_EXPRESSION "  PASS  paasaie ei pysahtynyt \\(pisin aukko [0-9.]+ ms < [0-9]+ ms\\)")
# Fifty copies killed at random points of a sparse 48 MiB file, each followed by a sweep: fifty
# process starts, which take minutes on a loaded machine.
tambrelix_probe_test(copy-kill ARGS --copy-async-probe --kill-test --mb 48 --points 50 LABELS kill
  LIMITS "half-written under a final name ([0-9]+)" 1 "orphans left ([0-9]+)" 1 "journal unreadable ([0-9]+)" 1)
set_tests_properties(probe.copy-kill PROPERTIES TIMEOUT 1800)
# The control run copies the old way (on the main thread, names not reserved) and must show its faults.
tambrelix_probe_test(copy-async-legacy ARGS --copy-async-probe --mb 200 --legacy-main LABELS timing WILL_FAIL)
# As root (.ci/run runs the "root" label so) the permission checks bind through dropped
# capabilities and the immutable flag, and the lock checks an ordinary user skips run too: no
# check of either kind may skip. Skipped for other users.
add_test(NAME probe.copy-async-as-root
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/as-root.sh ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh
          $<TARGET_FILE:tambrelix> --copy-async-probe --mb 200)
set_tests_properties(probe.copy-async-as-root PROPERTIES LABELS "probe;root;timing" SKIP_RETURN_CODE 77 TIMEOUT 1200
  FAIL_REGULAR_EXPRESSION "${copy_fail_but_stall}|SKIP  [^\n]*CAP_LINUX_IMMUTABLE" PASS_REGULAR_EXPRESSION "${copy_verdict}")
