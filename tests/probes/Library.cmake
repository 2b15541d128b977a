# Library index probes: throw-away databases and fixture folders only.
tambrelix_probe_test(removed-folder-test ARGS --removed-folder-test)
tambrelix_probe_test(incremental-index-probe ARGS --incremental-index-probe)
# Read budgets of the library database on 200,000 rows.
tambrelix_probe_test(library-db-test ARGS --library-db-test 200000 LABELS timing FAIL "${probe_fail_words}|HIDAS")
# The scan benchmark on a generated tree of 20,000 small WAV files (prints figures only).
add_test(NAME probe.scan-test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh
          ${CMAKE_CURRENT_SOURCE_DIR}/probes/scan-tree.sh $<TARGET_FILE:tambrelix> --scan-test)
set_tests_properties(probe.scan-test PROPERTIES LABELS probe TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "${probe_fail_words}")
# The application's own library database, on the temporary HOME of isolated.sh.
tambrelix_probe_test(virtual-sync-probe ARGS --virtual-sync-probe)
set_tests_properties(probe.virtual-sync-probe PROPERTIES
  PASS_REGULAR_EXPRESSION "ennen: [^\n]*\ntree keys: \\[\"folders\",\"rootPath\",\"stacks\"\\] stacks: 0\njalkeen: ")
