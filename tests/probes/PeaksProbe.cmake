tambrelix_probe_test(peaks ARGS --peaks-probe ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-wav-named.mp3)
set_tests_properties(probe.peaks PROPERTIES
  PASS_REGULAR_EXPRESSION "  4000 pistetta: laskenta [0-9.]+ ms, JSON [0-9.]+ ms, [0-9]+ kt\n 12000 pistetta.*\n 24000 pistetta")
