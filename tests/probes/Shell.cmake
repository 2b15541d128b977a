# Application shell probes: the instance guard's rules with a short-lived child process, and the
# MIDI decoder; no windows or devices.
tambrelix_probe_test(instance-guard-probe ARGS --instance-guard-probe)
set_tests_properties(probe.instance-guard-probe PROPERTIES PASS_REGULAR_EXPRESSION "instance-guard-probe: PASS")
tambrelix_probe_test(midi-parse-probe ARGS --midi-parse-probe)
set_tests_properties(probe.midi-parse-probe PROPERTIES PASS_REGULAR_EXPRESSION "midi-parse-probe: PASS")
