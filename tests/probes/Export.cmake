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
# A mirror loop of the matched region (near the selection, not exactly it) without fades, moved
# to the path given with "--keep": it starts at full level. A loop context whose loop fade is 0 is a plain loop, not a seamless one.
tambrelix_probe_test(export-matched-mirror ARGS --export-probe ${export_tone} 0.5 1.5 --matched --mirror --nofade
  --keep ${probe_files}/export-matched-mirror/kept.wav FILES ${probe_files}/export-matched-mirror/kept.wav
  LIMITS "file kept\\.wav: [^\n]* head (-?[0-9.]+|-inf) dBFS" >-12)
set_tests_properties(probe.export-matched-mirror PROPERTIES PASS_REGULAR_EXPRESSION
  "nimi: tone-4s — loop\\.wav\nkesto [0-9.]+ s \\(odotus (0\\.9[0-9][0-9]|1\\.0[0-9][1-9]|1\\.0[1-9][0-9])\\)\nbext: [^\n]* · seamless loop\n.*file kept\\.wav: 1 ch, 24000 Hz, 24 bit")
tambrelix_probe_test(export-loop-context ARGS --export-probe ${export_tone} 0.5 1.5 --loop --loopfade 0)
set_tests_properties(probe.export-loop-context PROPERTIES PASS_REGULAR_EXPRESSION
  "bext: TAMBRELIX export of tone-4s\\.wav 0\\.5s–1\\.5s · loop\n")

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
# The system reverb ("--fx" with no identifier) and its tail make the export longer than the
# composition.
tambrelix_probe_test(composition-fx-tail ARGS --composition-probe ${export_tone} --start 1 --end 2 --fx --tail)
set_tests_properties(probe.composition-fx-tail PROPERTIES PASS_REGULAR_EXPRESSION
  "!= koonti \\(ero \\+[0-9]+ kehysta = \\+[0-9.]+ s\\)\nbext: [^\n]* · FX 1 slot\\(s\\)\n.*TARKISTUS: OK")
# A slice of three cycles 6 dB down with composition fades, kept whole with "--keep" and as one
# raw cycle with "--keep-raw".
set(composition_kept ${probe_files}/composition-kept)
tambrelix_probe_test(composition-kept ARGS --composition-probe ${export_tone} --start 0.5 --end 1 --cycles 3 --slice
  --gain -6 --compfade 0.5 --keep ${composition_kept}/kept.wav --keep-raw ${composition_kept}/raw.wav
  FILES ${composition_kept}/kept.wav ${composition_kept}/raw.wav
  LIMITS "file kept\\.wav: [^\n]* peak (-?[0-9.]+) dBFS" -10 "file kept\\.wav: [^\n]* peak (-?[0-9.]+) dBFS" >-14
         "file kept\\.wav: [^\n]* head (-?[0-9.]+|-inf) dBFS" -35 "file kept\\.wav: [^\n]* tail (-?[0-9.]+|-inf) dBFS" -35)
set_tests_properties(probe.composition-kept PROPERTIES PASS_REGULAR_EXPRESSION
  "· gain -6\\.0 dB\n.*file kept\\.wav: [^\n]* 36000 frames, [^\n]*\nfile raw\\.wav: [^\n]* 12000 frames, ")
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
# Two cycles through the delay with their own loop fade, the seam measured from the end, pitch and
# EQ (5 dB louder than without it), and the verifier skipped; a reversed mirror loop (forth and
# back: twice the selection) normalized into a 24-bit file; and the composition fades, which hold
# the sound back at the start and end it in silence.
set(fx_delay 61756678.64656c79.6170706c)
tambrelix_probe_test(fx-export-loop-options ARGS --fx-export-probe ${export_tone} 1 2 0 0 0 ${fx_delay}
  --cycles 2 --loopfade 0.05 --seamend --pitch 100 --eq --noverify --keep ${probe_files}/fx-export-loop-options/kept.wav
  FILES ${probe_files}/fx-export-loop-options/kept.wav LIMITS "valinnan viimeiset 30 ms: (-?[0-9.]+) dB" >-2)
set_tests_properties(probe.fx-export-loop-options PROPERTIES PASS_REGULAR_EXPRESSION
  "render [0-9.]+ s, verifier OHITETTU\n.*kesto 2\\.000 s \\(valinta 1\\.000 s\\).*file kept\\.wav: [^\n]* 32 bit Floating Point PCM, [^\n]*description 'TAMBRELIX export of tone-4s\\.wav 1\\.0s–2\\.0s · seamless loop · ×2 · pitch \\+100 ct · FX 1 slot\\(s\\)'")
tambrelix_probe_test(fx-export-reverse-options ARGS --fx-export-probe ${export_tone} 1 2 0 0 0 ${fx_delay}
  --reverse --mirror --int24 --normalize --keep ${probe_files}/fx-export-reverse-options/kept.wav
  FILES ${probe_files}/fx-export-reverse-options/kept.wav
  LIMITS "file kept\\.wav: [^\n]* peak (-?[0-9.]+) dBFS" -0.5 "file kept\\.wav: [^\n]* peak (-?[0-9.]+) dBFS" >-1.5)
set_tests_properties(probe.fx-export-reverse-options PROPERTIES PASS_REGULAR_EXPRESSION
  "kesto 1\\.9[0-9]+ s \\(valinta 1\\.000 s\\).*file kept\\.wav: [^\n]* 24 bit Signed Integer PCM, [^\n]*description 'TAMBRELIX export of [^\n]* · reverse loop")
tambrelix_probe_test(fx-export-composition-fades ARGS --fx-export-probe ${export_tone} 1 2 0 0 0 ${fx_delay}
  --compfadein 0.5 --compfadeout 0.5
  LIMITS "alku ([0-9.]+) ms" >1 "tiedoston viimeiset 30 ms: (-?[0-9.]+) dB" -40)
