set(audition_tone ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-4s.wav)

# Real-time playback on the null device: verdicts depend on the engine keeping pace. The transport
# probe exits 0 whatever it finds; a click, a stall or a gap is marked on its line. A gesture that
# never fell silent or never sounded stays out of the printed verdicts but fails the entry.
set(transport_fail
  "${probe_fail_words}|RAJALLA|NAPSAHDUKSIA|PATKII|EI HILJENE|EI AANTA|EI HILJAISUUTTA|ASKELKATKOS|PURSKE")
tambrelix_probe_test(transport ARGS --transport-probe ${audition_tone} LABELS timing FAIL "${transport_fail}")
set_tests_properties(probe.transport PROPERTIES PASS_REGULAR_EXPRESSION "=== TRANSPORT PASS ===")
tambrelix_probe_test(transport-buffer ARGS --transport-probe ${audition_tone} LABELS timing FAIL "${transport_fail}")
set_tests_properties(probe.transport-buffer PROPERTIES ENVIRONMENT "TAMBRELIX_PROBE_BUFFER= +256 "
  PASS_REGULAR_EXPRESSION "puskuri asetettu: pyydetty 256 framea.*=== TRANSPORT PASS ===")
tambrelix_probe_test(loop-arm ARGS --loop-arm-probe ${audition_tone} 1.0 1.5 LABELS timing)
tambrelix_probe_test(preview-unload ARGS --preview-unload-probe LABELS timing)

# The wrap of a seamless loop jumps less than 0.05.
tambrelix_probe_test(seam ARGS --seam-probe ${audition_tone} 1.0 3.0 0.1 0
  LIMITS "liitoshyppy \\|loppu-alku\\| = ([0-9.]+)" 0.05)
set_tests_properties(probe.seam PROPERTIES
  PASS_REGULAR_EXPRESSION "liitoshyppy \\|loppu-alku\\| = [0-9.]+\n.*kierto ikkunoiden 19/20 valissa")
tambrelix_probe_test(seam-usage WILL_FAIL ARGS --seam-probe ${audition_tone} 1.0 3.0 0.1x 0)
tambrelix_probe_test(loop-step ARGS --loop-step-probe ${audition_tone} 1.0 3.0)
set_tests_properties(probe.loop-step PROPERTIES
  PASS_REGULAR_EXPRESSION "tasoaskel [-+][0-9.]+ dB, alku iskulla=(kylla|ei)  sauma ennen [0-9]+ ms -> nyt [0-9]+ ms")
tambrelix_probe_test(seam-corr ARGS --seam-corr ${audition_tone} 1.0 3.0 0.05)
set_tests_properties(probe.seam-corr PROPERTIES
  PASS_REGULAR_EXPRESSION "corr=[-0-9.]+  equal-gain-paino=[0-9.]+  \\(0 = equal power, 1 = vakiojannite\\)")

# Loop playback through the three playback paths; a boundary click, a click repeating once per
# loop, an unanchored loop or a silent capture fails.
set(loop_play_fail "${probe_fail_words}|JAKSOLLINEN HYPPY|ei yhtaan")
tambrelix_probe_test(loop-play ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0.1 0 5 LABELS timing
  FAIL "${loop_play_fail}")
set_tests_properties(probe.loop-play PROPERTIES PASS_REGULAR_EXPRESSION "SUURIN saumahyppy: [^\n]* - siisti")
tambrelix_probe_test(loop-play-live ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0.1 0 5 0 live LABELS timing
  FAIL "${loop_play_fail}")
set_tests_properties(probe.loop-play-live PROPERTIES PASS_REGULAR_EXPRESSION "SUURIN saumahyppy: [^\n]* - siisti")
tambrelix_probe_test(loop-play-bitexact
  ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0 0 6 0 live --bitexact LABELS timing
  FAIL "${loop_play_fail}")
set_tests_properties(probe.loop-play-bitexact PROPERTIES PASS_REGULAR_EXPRESSION "-> BITTITARKKA")
tambrelix_probe_test(loop-play-app ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0 0 5 0 app LABELS timing
  FAIL "${loop_play_fail}")
set_tests_properties(probe.loop-play-app PROPERTIES
  PASS_REGULAR_EXPRESSION "esikuuntelu kaynnissa: kylla.*SUURIN saumahyppy: [^\n]* - siisti")
tambrelix_probe_test(loop-play-usage WILL_FAIL ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0.1 0)
tambrelix_probe_test(loop-play-arguments WILL_FAIL ARGS --loop-play-probe ${audition_tone} 3.0 1.0 0.1 0 5)
# Paths and flags the probe does not have are usage errors.
foreach(unknown bounce --warm)
  tambrelix_probe_test(loop-play-unknown${unknown}
    ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0.1 0 1 0 ${unknown} /tmp/unused.wav)
  set_tests_properties(probe.loop-play-unknown${unknown} PROPERTIES PASS_REGULAR_EXPRESSION "kaytto: --loop-play-probe")
endforeach()
tambrelix_probe_test(loop-play-export ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0.1 0 5 0 export --force LABELS timing
  FAIL "${loop_play_fail}")
set_tests_properties(probe.loop-play-export PROPERTIES
  PASS_REGULAR_EXPRESSION "--force: ExportVerifier ohitettu.*EXPORT \\(#33 jarjestys\\): renderSelectionExport [0-9]+ ms -> .*SUURIN saumahyppy: [^\n]* - siisti")

# The transport probe's other modes on the same tone.
tambrelix_probe_test(transport-stop-start ARGS --transport-probe ${audition_tone} --stop-start --repeat 2 LABELS timing
  FAIL "${transport_fail}")
set_tests_properties(probe.transport-stop-start PROPERTIES PASS_REGULAR_EXPRESSION "YHTEENVETO: [^\n]* -> PASS")
tambrelix_probe_test(transport-loopmatch ARGS --transport-probe ${audition_tone} --loopmatch LABELS timing
  FAIL "${transport_fail}")
set_tests_properties(probe.transport-loopmatch PROPERTIES
  PASS_REGULAR_EXPRESSION "tila: soi=kylla.*A play valinnan alusta +taso-kuoppa.*B play alusta +taso-kuoppa")
# Each of the three players' reload gaps stays under 0.1.
tambrelix_probe_test(transport-reload ARGS --transport-probe ${audition_tone} --reload LABELS timing
  FAIL "${transport_fail}"
  LIMITS "ensimmainen soitin / toinen soitin / tavallinen loop: ([0-9.]+) / ([0-9.]+) / ([0-9.]+)" 0.1)
set_tests_properties(probe.transport-reload PROPERTIES
  PASS_REGULAR_EXPRESSION "ensimmainen soitin / toinen soitin / tavallinen loop: [0-9.]+ / [0-9.]+ / [0-9.]+")
set(audition_tones ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tones-a440-b880-11s.wav)
tambrelix_probe_test(transport-ui-block ARGS --transport-probe ${audition_tones} --ui-block LABELS timing
  FAIL "${transport_fail}")
set_tests_properties(probe.transport-ui-block PROPERTIES PASS_REGULAR_EXPRESSION "YHTEENVETO: [^\n]* -> PASS")
# Too short a file: the error line is the expected outcome, and no measurement may follow it.
tambrelix_probe_test(transport-ui-block-short ARGS --transport-probe ${audition_tone} --ui-block
  FAIL "FAIL|NAPSUU|VIKA|YHTEENVETO")
set_tests_properties(probe.transport-ui-block-short PROPERTIES
  PASS_REGULAR_EXPRESSION "VIRHE: testitiedoston on oltava >= 10 s \\(4\\.0 s\\)")
# The override shows on the running device, and a file that does not open still ends with the
# restore line.
tambrelix_probe_test(transport-buffer-missing ARGS --transport-probe ${CMAKE_CURRENT_BINARY_DIR}/no-such-file.wav
  FAIL "NAPSAHDUKSIA")
set_tests_properties(probe.transport-buffer-missing PROPERTIES ENVIRONMENT "TAMBRELIX_PROBE_BUFFER=256"
  PASS_REGULAR_EXPRESSION "laite nyt 256, status 0\nVIRHE: tiedosto ei auennut\npuskuri palautettu: [0-9]+ framea")
# A size no device takes is refused on the line, and nothing is restored afterwards.
tambrelix_probe_test(transport-buffer-refused ARGS --transport-probe ${CMAKE_CURRENT_BINARY_DIR}/no-such-file.wav
  FAIL "NAPSAHDUKSIA|puskuri palautettu")
set_tests_properties(probe.transport-buffer-refused PROPERTIES ENVIRONMENT "TAMBRELIX_PROBE_BUFFER=4294967295"
  PASS_REGULAR_EXPRESSION "puskuri asetettu: pyydetty 4294967295 framea, alkuperainen [0-9]+, laite nyt [0-9]+, status [1-9][0-9]*\nVIRHE: tiedosto ei auennut\n")
# The stop-start mode's options: a 200 ms fade with no ramp floor, a volume above 1 (shown as
# asked, played at 1), two fast restarts of 10 and 80 ms, and the events and capture files written
# beside the "--out" path.
set(transport_out ${probe_files}/transport-stop-start-options/capture.wav)
tambrelix_probe_test(transport-stop-start-options ARGS --transport-probe ${audition_tone} --stop-start --repeat 1
  --fade 200 --nofloor --vol 2 --gaps "10, 80" --out ${transport_out}
  FILES ${transport_out} ${transport_out}.events.txt LABELS timing FAIL "${transport_fail}")
set_tests_properties(probe.transport-stop-start-options PROPERTIES PASS_REGULAR_EXPRESSION
  "transportFade 200 ms, lattia 0 kvanttia -> halt-ramppi 200 ms, vol 2\\.00, .*YHTEENVETO: [^\n]* -> PASS\nfile capture\\.wav: 1 ch, [0-9]+ Hz, 32 bit Floating Point PCM, [^\n]*\nfile capture\\.wav\\.events\\.txt:\nsamplerate [0-9]+\nplay-alku [0-9]+\nstop-1 [0-9]+\nplay-stopin-jalkeen-1 [0-9]+\npause-1 [0-9]+\nresume-1 [0-9]+\nnopea-stop-10ms-1 [0-9]+\nnopea-play-10ms-1 [0-9]+\nnopea-stop-80ms-2 [0-9]+\nnopea-play-80ms-2 [0-9]+\nloppu [0-9]+\n")
# Played 200 cents up: the pitch node's latency holds every stop's sound a few hundred ms longer.
# (A restart sooner than the stop falls silent is left out: the analysis counts the delayed tail
# of the stop and the new sound as a stutter.)
tambrelix_probe_test(transport-stop-start-pitch ARGS --transport-probe ${audition_tone} --stop-start --repeat 1
  --pitch200 --gaps 600 LABELS timing FAIL "${transport_fail}" LIMITS "stop-1 +aanta ([0-9]+) ms" >300)
set_tests_properties(probe.transport-stop-start-pitch PROPERTIES PASS_REGULAR_EXPRESSION "YHTEENVETO: [^\n]* -> PASS")
# The UI-block mode's options: fade, seek settle time and volume.
tambrelix_probe_test(transport-ui-block-options ARGS --transport-probe ${audition_tones} --ui-block
  --fade 60 --settle 40 --vol 0.2 LABELS timing FAIL "${transport_fail}")
set_tests_properties(probe.transport-ui-block-options PROPERTIES PASS_REGULAR_EXPRESSION
  "transportFade 60 ms, [^\n]* seek-asettuminen 40 ms \\(ohitus\\), vol 0\\.20, .*YHTEENVETO: [^\n]* -> PASS")
# Their verdicts are a dropout and a stall of the sound while the page's thread is held: they run
# alone, with no other entry loading the machine meanwhile.
set_tests_properties(probe.transport-ui-block probe.transport-ui-block-options PROPERTIES RUN_SERIAL TRUE)

# The loop-play probe's flags: a pitch gesture at a given time on the audition path, with the
# capture written to a file; the Zozi Vudiz region of the file and a tap after the bypassed pitch
# node on the live path; the export path rendered cold with the pitch node kept in the chain.
set(loop_play_capture ${probe_files}/loop-play-app-gesture/capture.wav)
tambrelix_probe_test(loop-play-app-gesture ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0 0 4 0 app
  --pitch-to 300 --at 1.5 --capture ${loop_play_capture} FILES ${loop_play_capture} LABELS timing
  FAIL "${loop_play_fail}")
set_tests_properties(probe.loop-play-app-gesture PROPERTIES PASS_REGULAR_EXPRESSION
  "  ele pitch->300 t=[0-9.]+ s\nnauhoite: [^\n]*capture\\.wav\n.*SUURIN saumahyppy: [^\n]* - siisti.*file capture\\.wav: 1 ch, [0-9]+ Hz, 32 bit Floating Point PCM")
tambrelix_probe_test(loop-play-matched-tap ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0.1 0 3 0 live --matched --tap-post
  LABELS timing FAIL "${loop_play_fail}")
set_tests_properties(probe.loop-play-matched-tap PROPERTIES PASS_REGULAR_EXPRESSION
  "Zozi Vudiz: alue [0-9.]+ - [0-9.]+ s \\([0-9.]+ s\\)\n.*tap pitch-noden jalkeen \\(--tap-post\\), bypass=kylla, .*SUURIN saumahyppy: [^\n]* - siisti")
tambrelix_probe_test(loop-play-export-cold ARGS --loop-play-probe ${audition_tone} 1.0 3.0 0 0 3 0 export --cold
  --pitch-node-active LABELS timing FAIL "${loop_play_fail}")
set_tests_properties(probe.loop-play-export-cold PROPERTIES PASS_REGULAR_EXPRESSION
  "timePitch pidetaan ketjussa myos pitch 0:lla \\(--pitch-node-active\\)\n--cold: klippipolku, vokooderi kylmana alueen alusta\n.*reaaliaikainen timePitch: 0 senttia, bypass=ei, .*SUURIN saumahyppy: [^\n]* - siisti")
