# State probes: throw-away store files and fake clocks only. The composition store probe's checks
# on projects are skipped "(odottaa: ...)" until those exist.
tambrelix_probe_test(composition-store-probe ARGS --composition-store-probe FAIL "${probe_fail_words_with_skips}")
tambrelix_probe_test(autosave-probe ARGS --autosave-probe)
tambrelix_probe_test(session-state-probe ARGS --session-state-probe FAIL "${probe_fail_words}|EPAONNISTUI")
