# Project probes: throw-away folder trees, databases and the temporary HOME's Trash.
set(project_probe_wav ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-4s.wav)
tambrelix_probe_test(project-probe ARGS --project-probe ${project_probe_wav} LABELS whole-app)
set_tests_properties(probe.project-probe PROPERTIES PASS_REGULAR_EXPRESSION "\nproject-probe: PASS\n")
tambrelix_probe_test(project-probe-usage WILL_FAIL ARGS --project-probe --keep)
tambrelix_probe_test(project-probe-relative-root WILL_FAIL ARGS --project-probe ${project_probe_wav} --root ./here)
# A sound copied the way it goes into a project stays byte-identical and takes its composition;
# the old bake of it at +800 cents through the effects comes out changed.
tambrelix_probe_test(project-copy-probe ARGS --project-copy-probe ${project_probe_wav})
set_tests_properties(probe.project-copy-probe PROPERTIES PASS_REGULAR_EXPRESSION
  "^kopio: tone-4s.wav  tavuidentti: kylla  kompositio seurasi: kylla\n$")
tambrelix_probe_test(project-copy-probe-legacy ARGS --project-copy-probe ${project_probe_wav} --legacy --pitch 800 --fx)
set_tests_properties(probe.project-copy-probe-legacy PROPERTIES PASS_REGULAR_EXPRESSION
  "kylla\nlahde: [0-9]+ kehysta, [0-9]+ Hz, [0-9] ch, alku nollia [0-9]+\n  vaihe pitch    [^\n]*\n  vaihe fade\\(0\\)  [^\n]*\n  vaihe fx       [^\n]*\nVANHA renderointi: [^\n]*tavuidentti lahteeseen: EI\n$")
tambrelix_probe_test(project-copy-probe-relative WILL_FAIL ARGS --project-copy-probe tone-4s.wav)
tambrelix_probe_test(project-rename-probe ARGS --project-rename-probe)
set_tests_properties(probe.project-rename-probe PROPERTIES PASS_REGULAR_EXPRESSION "\nproject-rename-probe: PASS\n")
tambrelix_probe_test(project-rename-probe-real-player ARGS --project-rename-probe --real-player)
set_tests_properties(probe.project-rename-probe-real-player PROPERTIES
  PASS_REGULAR_EXPRESSION "\nproject-rename-probe: PASS\n")
