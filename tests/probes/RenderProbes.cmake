# The writer, verifier and normalize probes run on files a small generator writes first.
add_executable(tambrelix_render_fixtures ${CMAKE_CURRENT_SOURCE_DIR}/support/RenderProbeFixtures.cpp)
target_link_libraries(tambrelix_render_fixtures PRIVATE tambrelix_platform_media)
set(render_fixtures ${CMAKE_CURRENT_BINARY_DIR}/render-probe-fixtures)
add_test(NAME probe.render-fixtures COMMAND tambrelix_render_fixtures ${render_fixtures})
set_tests_properties(probe.render-fixtures PROPERTIES FIXTURES_SETUP render_fixtures LABELS probe)

function(render_probe name)
  tambrelix_probe_test(${name} ${ARGN})
  set_tests_properties(probe.${name} PROPERTIES FIXTURES_REQUIRED render_fixtures)
endfunction()

render_probe(bext ARGS --bext-probe ${render_fixtures}/tone.wav)
set_tests_properties(probe.bext PROPERTIES PASS_REGULAR_EXPRESSION
  "kirjoitettu: tone\\.bext-probe\\.wav  frames 96000  sr 48000\\.0  ch 2\nluettu kuvaus: CC BY · tester · [^\n]* — Probe description\nmuokattu: kuvaus='Edited description' originator='Probe / tester' ref='probe:1'\nframes jalkeen: 96000")
render_probe(bext-transcode ARGS --bext-probe ${render_fixtures}/tonea.aif)
set_tests_properties(probe.bext-transcode PROPERTIES PASS_REGULAR_EXPRESSION
  "kirjoitettu: tonea\\.bext-probe\\.wav  frames 48000  sr 48000\\.0  ch 2\n.*muokattu: kuvaus='Edited description' originator='Probe / tester' ref='probe:1'")
render_probe(bext-missing WILL_FAIL ARGS --bext-probe ${render_fixtures}/none.wav)

render_probe(cycles ARGS --cycles-probe ${render_fixtures}/tone.wav)
set_tests_properties(probe.cycles PROPERTIES PASS_REGULAR_EXPRESSION
  "kesto 2\\.0000 s \\(odotus 2\\.0000\\)\nliitosaskel [0-9.]+ vs perustaso [0-9.]+ -> PASS")

render_probe(pingpong ARGS --pingpong-probe ${render_fixtures}/tone.wav 0.5 1.0)
set_tests_properties(probe.pingpong PROPERTIES PASS_REGULAR_EXPRESSION
  "kesto [0-9.]+ s; kulma kaannossa [0-9.]+, kierron rajalla [0-9.]+, runko max [0-9.]+ -> PASS")
render_probe(pingpong-seamed ARGS --pingpong-probe ${render_fixtures}/tone.wav 0.5 1.0 0.05)
set_tests_properties(probe.pingpong-seamed PROPERTIES PASS_REGULAR_EXPRESSION "kesto 1\\.000 s; .* -> PASS")

set(verify_line "vienti -?[0-9.]+x, kasittelematon -?[0-9.]+x\n")
render_probe(verify ARGS --verify-probe ${render_fixtures}/loop.wav ${render_fixtures}/loop.wav 1)
set_tests_properties(probe.verify PROPERTIES PASS_REGULAR_EXPRESSION "${verify_line}TARKISTUS: OK")
# The verify probe's rejections are findings it exits 0 on; the expected one is matched below.
set(verify_fail "TARKISTUS: OK|FAIL|VIRHE|NAPSUU")
render_probe(verify-truncated ARGS --verify-probe ${render_fixtures}/loop-cut.wav ${render_fixtures}/loop.wav 1
  FAIL "${verify_fail}")
set_tests_properties(probe.verify-truncated PROPERTIES PASS_REGULAR_EXPRESSION
  "${verify_line}TARKISTUS: HYLATTY - the loop seam jumps \\([0-9]+× the sound's own detail, [0-9.]+× before processing\\)")
render_probe(verify-nan ARGS --verify-probe ${render_fixtures}/loop-nan.wav ${render_fixtures}/loop.wav x
  FAIL "${verify_fail}")
set_tests_properties(probe.verify-nan PROPERTIES PASS_REGULAR_EXPRESSION
  "${verify_line}TARKISTUS: HYLATTY - the export contains invalid samples")
render_probe(verify-empty ARGS --verify-probe ${render_fixtures}/empty.wav ${render_fixtures}/none.wav 1
  FAIL "${verify_fail}")
set_tests_properties(probe.verify-empty PROPERTIES PASS_REGULAR_EXPRESSION
  "vienti 0\\.00x, kasittelematon -1\\.00x\nTARKISTUS: HYLATTY - the export came out empty")

render_probe(normalize-quiet ARGS --normalize-probe ${render_fixtures}/quiet.wav)
set_tests_properties(probe.normalize-quiet PROPERTIES PASS_REGULAR_EXPRESSION
  "source peak: -60\\.00 dBFS  gain: \\+24\\.00 dB\noutput peak: -36\\.00 dBFS  target: -1\\.00 dBFS  ceiling-ok: PASS")
render_probe(normalize-hot ARGS --normalize-probe ${render_fixtures}/hot.wav)
set_tests_properties(probe.normalize-hot PROPERTIES PASS_REGULAR_EXPRESSION
  "gain: -1\\.00 dB\noutput peak: -1\\.00 dBFS  target: -1\\.00 dBFS  ceiling-ok: PASS")
render_probe(normalize-silent ARGS --normalize-probe ${render_fixtures}/silent.wav)
set_tests_properties(probe.normalize-silent PROPERTIES PASS_REGULAR_EXPRESSION
  "source peak: -inf  gain: \\+0\\.00 dB\noutput peak: -inf  target: -1\\.00 dBFS  ceiling-ok: PASS")
# A file that cannot be read is reported and nothing is measured.
render_probe(normalize-missing ARGS --normalize-probe ${render_fixtures}/none.wav FAIL "source peak|VIRHE")
set_tests_properties(probe.normalize-missing PROPERTIES PASS_REGULAR_EXPRESSION "FAIL: cannot read ")

# The loop-play probe's bake path: the seamless loop with the pitch rendered in, verified and
# kept; played on the null device in real time. This is the older order of steps: the finished
# loop is pitched without its wrap-round context, so its seam depends on the stretcher's edges
# and is reported, not judged (the export path, which renders the pitch over the repeated loop,
# is judged by probe.loop-play-export).
set(loop_play_keep ${render_fixtures}/kept-bake-loop.wav)
tambrelix_probe_test(loop-play-bake ARGS --loop-play-probe ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-4s.wav
  1.0 3.0 0.1 0 3 300 bake --keep ${loop_play_keep} LABELS timing
  FAIL "FAIL|VIRHE|HYLATTY|NAPSUU|VIKA|ei yhtaan|--keep:")
set_tests_properties(probe.loop-play-bake PROPERTIES FIXTURES_REQUIRED render_fixtures
  PASS_REGULAR_EXPRESSION "BAKE \\(vanha jarjestys\\): pitch 300 leivottu VALMIIN loopin paalle, ei reaaliaika-pitchia\nExportVerifier\\.scan: saumasuhde [0-9.]+x, kehyksia 48000, huippu [0-9.]+\npitch 300 senttia on tiedostossa, timePitch ohitettu\n.*SUURIN saumahyppy: ")
