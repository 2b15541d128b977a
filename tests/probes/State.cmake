# State probes: throw-away store files and fake clocks only.
tambrelix_probe_test(composition-store-probe ARGS --composition-store-probe)
tambrelix_probe_test(autosave-probe ARGS --autosave-probe)
tambrelix_probe_test(session-state-probe ARGS --session-state-probe FAIL "${probe_fail_words}|EPAONNISTUI")
# Settings merge, missing project folders, copies of unreadable state files and the Default
# Session template repair, an unplugged library disk and the background fill, in a fresh folder.
tambrelix_probe_test(state-hardening-probe ARGS --state-hardening-probe)
set_tests_properties(probe.state-hardening-probe PROPERTIES PASS_REGULAR_EXPRESSION "\nstate-hardening-probe: PASS\n")
