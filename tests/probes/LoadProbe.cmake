# A WAV file named .mp3: the probe opens it through the sniffed-extension link and says so.
set(load_probe_fixture ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/audio/tone-wav-named.mp3)
tambrelix_probe_test(load ARGS --load-probe ${load_probe_fixture})
set_tests_properties(probe.load PROPERTIES
  PASS_REGULAR_EXPRESSION "HUOM: paate \\.mp3 mutta sisalto on \\.wav.*piikit \\(WaveformPeaks\\): +[0-9.]+ ms  12000 kpl.*tone-wav-named_loopfade\\.wav")
tambrelix_probe_test(load-dump ARGS --load-probe ${load_probe_fixture} --dump)
set_tests_properties(probe.load-dump PROPERTIES PASS_REGULAR_EXPRESSION "\\{\"neg\":\\[.*\"pos\":\\[.*\"rms\":\\[")
tambrelix_probe_test(load-missing WILL_FAIL ARGS --load-probe /nonexistent/file.wav)
