# The seam effect probes, the editor windows and the effect level probe.
set(seamfx_tone ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-4s.wav)

tambrelix_probe_test(seam-observer ARGS --seam-observer-probe ${seamfx_tone})
set(count "[0-9]+, joista saadettavia [0-9]+")
set_tests_properties(probe.seam-observer PROPERTIES PASS_REGULAR_EXPRESSION
  "AUDistortion: ilmoituksia renderin aikana ${count}\nAUDelay: ilmoituksia renderin aikana ${count}\nAUMatrixReverb: ilmoituksia renderin aikana ${count}\n")

# Windows follow a rebuild of the seam chain: removed ones close, kept ones stay, moved ones
# take their unit's new slot.
add_test(NAME probe.editor-rebuild
  COMMAND xvfb-run -a ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh env NO_AT_BRIDGE=1
    $<TARGET_FILE:tambrelix> --editor-rebuild-probe)
set(window "visible=true frame=[0-9]+x[0-9]+ content=PluginScrollHost")
set_tests_properties(probe.editor-rebuild PROPERTIES LABELS probe TIMEOUT 120
  FAIL_REGULAR_EXPRESSION "${probe_fail_words}" PASS_REGULAR_EXPRESSION
  "1\\) A auki: slot 1000: ${window}\n2\\) rebuild: \n3\\) A2 avattu: slot 1000: ${window}\n4\\) B avattu: slot 1000: ${window}; slot 1001: ${window}\n5\\) lisays, A2\\+B sailyy: slot 1000: ${window}; slot 1001: ${window}\n6\\) A2 poistettu, B -> 0: slot 1000: ${window}\n")

# Its exit status is the verdict.
tambrelix_probe_test(fx-level ARGS --fx-level-probe)
tambrelix_probe_test(fx-level-seam-noise ARGS --fx-level-probe --seam-noise)
set(stats "rms dB \\(blend\\) p5 [-+][0-9.]+ med [-+][0-9.]+ p95 [-+][0-9.]+ \\| \\(\\+verhokayrakorjaus\\) p5 [-+][0-9.]+ med [-+][0-9.]+ p95 [-+][0-9.]+ max [-+][0-9.]+ \\| huippu vs lahde dB \\(blend\\) med [-+][0-9.]+ max [-+][0-9.]+ \\| \\(\\+korjaus\\) med [-+][0-9.]+ max [-+][0-9.]+\n")
set_tests_properties(probe.fx-level-seam-noise PROPERTIES PASS_REGULAR_EXPRESSION
  "100 siemenella\n  white ${stats}  pink  ${stats}  brown ${stats}  drone ${stats}  sine  ${stats}")
# The audition player on the shared engine (the null device where no card opens).
tambrelix_probe_test(fx-level-real-engine ARGS --fx-level-probe --real-engine ${seamfx_tone})
set_tests_properties(probe.fx-level-real-engine PROPERTIES PASS_REGULAR_EXPRESSION
  "tone-4s.wav: laite [0-9]+ Hz [0-9]+ch, lahde 1ch [-0-9.]+ dB, odotus [-0-9.]+ dB, ulos L [-0-9.]+ R [-0-9.]+ dB, ero odotukseen [-+][0-9.]+ dB")
tambrelix_probe_test(fx-level-real-engine-unreadable WILL_FAIL ARGS --fx-level-probe --real-engine ${seamfx_tone}.missing)
