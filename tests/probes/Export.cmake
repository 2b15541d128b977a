# The selection export probe on the 4 s tone fixture: plain, a range outside the file, formatted
# loop, ping-pong with pitch, a cancelled render that must leave the render cache empty, and the
# cache run.
set(export_tone ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-4s.wav)
tambrelix_probe_test(export-plain ARGS --export-probe ${export_tone} 0.5 1.5)
set_tests_properties(probe.export-plain PROPERTIES PASS_REGULAR_EXPRESSION
  "nimi: tone-4s — 0\\.5s–1\\.5s\\.wav\nkesto 1\\.000 s \\(odotus 1\\.000\\)\nbext: TAMBRELIX export of tone-4s\\.wav 0\\.5s–1\\.5s\nmuoto: [0-9]+\\.0 Hz, 24 bit, float=0")
# A range reaching past both ends is cut, named and described as the whole file.
tambrelix_probe_test(export-outside ARGS --export-probe ${export_tone} -5 1e300)
set_tests_properties(probe.export-outside PROPERTIES PASS_REGULAR_EXPRESSION
  "nimi: tone-4s — 0\\.0s–4\\.0s\\.wav\nkesto 4\\.000 s \\(odotus 4\\.000\\)\nbext: TAMBRELIX export of tone-4s\\.wav 0\\.0s–4\\.0s\n")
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

# The composition export probe: a whole-file composition, a sliced loop of three cycles, a
# processed composition, a cancelled one and the cache run; then the lead-in before a loop.
tambrelix_probe_test(composition-whole ARGS --composition-probe ${export_tone})
set_tests_properties(probe.composition-whole PROPERTIES PASS_REGULAR_EXPRESSION
  "koonti: ([0-9]+) kehysta \\(4\\.000 s\\), 1 palaa, [0-9]+ Hz\nnimi: tone-4s — composition\\.wav\n.*tulos: [0-9]+ kehysta \\(4\\.000 s\\) == koonti\n.*TARKISTUS: OK")
tambrelix_probe_test(composition-slice ARGS --composition-probe ${export_tone} --start 0.5 --end 1.0 --cycles 3 --slice)
set_tests_properties(probe.composition-slice PROPERTIES PASS_REGULAR_EXPRESSION
  "3 palaa.*nimi: tone-4s — 0\\.5s–1\\.0s ×3\\.wav\n.*== koonti\nbext: TAMBRELIX export of tone-4s\\.wav · clip 0\\.5s–1\\.0s · ×3\n.*TARKISTUS: OK")
tambrelix_probe_test(composition-processed ARGS --composition-probe ${export_tone} --start 1 --end 2 --cycles 2
  --pitch 100 --eq --fade 0.1 --float)
set_tests_properties(probe.composition-processed PROPERTIES PASS_REGULAR_EXPRESSION
  "nimi: tone-4s — composition ×2\\.wav\n.*== koonti\n.*· pitch \\+100 ct\nmuoto: [0-9.]+ Hz, 32 bit, float=1\nTARKISTUS: OK")
tambrelix_probe_test(composition-cancel ARGS --composition-probe ${export_tone} --cancel --cancel-after 0)
set_tests_properties(probe.composition-cancel PROPERTIES PASS_REGULAR_EXPRESSION
  "keskeytetty [0-9.]+ s kohdalla\nvalimuisti tyhja: kylla")
tambrelix_probe_test(composition-cache ARGS --composition-probe ${export_tone} --start 0.5 --end 1 --cycles 2 --twice)
set_tests_properties(probe.composition-cache PROPERTIES PASS_REGULAR_EXPRESSION
  "sama tiedosto: kylla\\)  muutettu: [0-9.]+ s \\(eri tiedosto: kylla\\)")
# The lead-in probe exits 1 unless every check passed.
tambrelix_probe_test(leadin ARGS --leadin-probe ${export_tone} 1.0 2.0)
tambrelix_probe_test(leadin-none WILL_FAIL ARGS --leadin-probe ${export_tone} 0.05 1.0)

# The effect export probe: the matrix reverb's tail after a 1 s selection, and a three-cycle loop
# through the built-in delay reaching its steady state.
tambrelix_probe_test(fx-export-tail ARGS --fx-export-probe ${export_tone} 1 2 0 0 1)
set_tests_properties(probe.fx-export-tail PROPERTIES PASS_REGULAR_EXPRESSION
  "kesto [0-9.]+ s \\(valinta 1\\.000 s\\), alku [0-9.-]+ ms\nvalinnan viimeiset 30 ms: -?[0-9.]+ dB, sen jalkeen 30 ms: -?[0-9.]+ dB, tiedoston viimeiset 30 ms: -?[0-9.]+ dB")
tambrelix_probe_test(fx-export-loop ARGS --fx-export-probe ${export_tone} 1 2 0 0 0 61756678.64656c79.6170706c
  --cycles 3 --fxparam 0=20)
set_tests_properties(probe.fx-export-loop PROPERTIES PASS_REGULAR_EXPRESSION
  "sauma [0-9.]+ x p99\\.9 [^\n]*\ntasapainotila: lammitys [0-9]+ kierrosta, [0-9]+ passia, [^\n]*\\(kierros 1\\.000 s\\)\nkesto 3\\.000 s \\(valinta 1\\.000 s\\)")
tambrelix_probe_test(fx-export-legacy ARGS --fx-export-probe ${export_tone} 1 2 0 0 0 61756678.64656c79.6170706c
  --cycles 3 --legacy-fx)
set_tests_properties(probe.fx-export-legacy PROPERTIES PASS_REGULAR_EXPRESSION
  "sauma [0-9.]+ x p99\\.9 [^\n]*, LEGACY-FX\nkesto 3\\.000 s \\(valinta 1\\.000 s\\)")
tambrelix_probe_test(fx-export-seamfx ARGS --fx-export-probe ${export_tone} 1 2 0 0 0 61756678.64656c79.6170706c
  --cycles 3 --loop --seamfx 61756678.64656c79.6170706c)
set_tests_properties(probe.fx-export-seamfx PROPERTIES PASS_REGULAR_EXPRESSION "kesto 3\\.000 s \\(valinta 1\\.000 s\\)")
