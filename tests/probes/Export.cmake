# The selection export probe on the 4 s tone fixture: plain, formatted loop, ping-pong with pitch,
# a cancelled render that must leave the render cache empty, and the cache run.
set(export_tone ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-4s.wav)
tambrelix_probe_test(export-plain ARGS --export-probe ${export_tone} 0.5 1.5)
set_tests_properties(probe.export-plain PROPERTIES PASS_REGULAR_EXPRESSION
  "nimi: tone-4s — 0\\.5s–1\\.5s\\.wav\nkesto 1\\.000 s \\(odotus 1\\.000\\)\nbext: TAMBRELIX export of tone-4s\\.wav 0\\.5s–1\\.5s\nmuoto: [0-9]+\\.0 Hz, 24 bit, float=0")
tambrelix_probe_test(export-loop ARGS --export-probe ${export_tone} 0.5 1.5 3 --eq --float --48k)
set_tests_properties(probe.export-loop PROPERTIES PASS_REGULAR_EXPRESSION
  "nimi: tone-4s — loop ×3\\.wav\nkesto 3\\.000 s \\(odotus 3\\.000\\)\nbext: [^\n]* · seamless loop · ×3\nmuoto: 48000\\.0 Hz, 32 bit, float=1")
tambrelix_probe_test(export-reverse ARGS --export-probe ${export_tone} 0.5 1.0 2 --reverse --pitch 100)
set_tests_properties(probe.export-reverse PROPERTIES PASS_REGULAR_EXPRESSION
  "nimi: tone-4s — reverse loop ×2\\.wav\n.*bext: [^\n]* · reverse loop · ×2 · pitch \\+100 ct")
tambrelix_probe_test(export-cancel ARGS --export-probe ${export_tone} 0.5 1.5 --cancel --cancel-after 0)
set_tests_properties(probe.export-cancel PROPERTIES PASS_REGULAR_EXPRESSION
  "keskeytetty [0-9.]+ s kohdalla\nvalimuisti tyhja: kylla")
tambrelix_probe_test(export-cache ARGS --export-probe ${export_tone} 0.5 1.5 2 --twice)
set_tests_properties(probe.export-cache PROPERTIES PASS_REGULAR_EXPRESSION
  "sama tiedosto: kylla\\)  muutettu: [0-9.]+ s \\(eri tiedosto: kylla\\)")
