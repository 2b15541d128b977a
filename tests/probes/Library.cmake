# Library index probes: throw-away databases and fixture folders only.
tambrelix_probe_test(removed-folder-test ARGS --removed-folder-test)
tambrelix_probe_test(incremental-index-probe ARGS --incremental-index-probe)
# Read budgets of the library database on 200,000 rows.
tambrelix_probe_test(library-db-test ARGS --library-db-test 200000 LABELS timing FAIL "${probe_fail_words}|HIDAS")
# The scan benchmark on a generated tree of 20,000 small WAV files: only its own lines, one batch
# of 200 filled, the rest waiting, and a rescan that finds the same files.
add_test(NAME probe.scan-test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh
          ${CMAKE_CURRENT_SOURCE_DIR}/probes/scan-tree.sh $<TARGET_FILE:tambrelix> --scan-test)
set_tests_properties(probe.scan-test PROPERTIES LABELS probe TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "${probe_fail_words}|tietokanta"
  PASS_REGULAR_EXPRESSION "=== Skannaus: [^\n]+ ===\nvaihe 1 \\(tiedostojarjestelma\\): +[0-9.]+ s  20000 tiedostoa[^\n]*\nensimmainen sivu heti perään: +[0-9.]+ ms  200 rivia\nvaihe 2 \\(aanimetatieto\\): +[0-9.]+ s  200 rivia[^\n]*\n  odottaa viela: 19800  ->  [^\n]*\nuudelleenskannaus \\(ei muutoksia\\): +[0-9.]+ s  20000 tiedostoa\n  jo luettu aanimetatieto sailyi: [0-9]+/200 rivilla\n")
# Adding a folder of 200 files to the application's library (on the temporary HOME) reads the
# details of every row.
add_test(NAME probe.scan-add
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh env SCAN_TREE_FOLDERS=1
          ${CMAKE_CURRENT_SOURCE_DIR}/probes/scan-tree.sh $<TARGET_FILE:tambrelix> --scan-add)
set_tests_properties(probe.scan-add PROPERTIES LABELS probe TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "${probe_fail_words}"
  PASS_REGULAR_EXPRESSION "skannattu 200 tiedostoa, aanimetatieto luettu 200:lle\n")
# Replacing the application's own library (on the temporary HOME) with synthetic rows.
tambrelix_probe_test(library-db-fill ARGS --library-db-fill 1000)
set_tests_properties(probe.library-db-fill PROPERTIES PASS_REGULAR_EXPRESSION "taytetty 1[^0-9]?000 riviä\n")
# The application's own library database, on the temporary HOME of isolated.sh.
tambrelix_probe_test(virtual-sync-probe ARGS --virtual-sync-probe LABELS whole-app)
set_tests_properties(probe.virtual-sync-probe PROPERTIES
  PASS_REGULAR_EXPRESSION "ennen: [^\n]*\ntree keys: \\[\"folders\",\"rootPath\",\"stacks\"\\] stacks: 0\njalkeen: ")
