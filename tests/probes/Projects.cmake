# Project probes: throw-away folder trees, databases and the temporary HOME's Trash.
set(project_probe_wav ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-4s.wav)
tambrelix_probe_test(project-probe ARGS --project-probe ${project_probe_wav})
set_tests_properties(probe.project-probe PROPERTIES PASS_REGULAR_EXPRESSION "\nproject-probe: PASS\n")
tambrelix_probe_test(project-probe-usage WILL_FAIL ARGS --project-probe --keep)
tambrelix_probe_test(project-probe-relative-root WILL_FAIL ARGS --project-probe ${project_probe_wav} --root ./here)
tambrelix_probe_test(project-rename-probe ARGS --project-rename-probe)
set_tests_properties(probe.project-rename-probe PROPERTIES PASS_REGULAR_EXPRESSION "\nproject-rename-probe: PASS\n")
tambrelix_probe_test(project-rename-probe-real-player ARGS --project-rename-probe --real-player)
set_tests_properties(probe.project-rename-probe-real-player PROPERTIES
  PASS_REGULAR_EXPRESSION "\nproject-rename-probe: PASS\n")
