# Library index probes: throw-away databases and fixture folders only.
tambrelix_probe_test(removed-folder-test ARGS --removed-folder-test)
tambrelix_probe_test(incremental-index-probe ARGS --incremental-index-probe)
# Read budgets of the library database on 200,000 rows.
tambrelix_probe_test(library-db-test ARGS --library-db-test 200000 LABELS timing)
