# State probes: throw-away store files and fake clocks only.
tambrelix_probe_test(composition-store-probe ARGS --composition-store-probe)
tambrelix_probe_test(autosave-probe ARGS --autosave-probe)
tambrelix_probe_test(session-state-probe ARGS --session-state-probe FAIL "${probe_fail_words}|EPAONNISTUI")
