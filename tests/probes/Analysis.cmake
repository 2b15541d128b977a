# Analysis probes on files synthesised with sox into the build tree.
set(analysis_fixtures ${CMAKE_CURRENT_BINARY_DIR}/analysis-fixtures)
add_test(NAME probe.analysis-fixtures
  COMMAND sh -c "rm -rf '${analysis_fixtures}' && mkdir -p '${analysis_fixtures}/pitch' && cd '${analysis_fixtures}' \
&& sox -n -r 48000 -c 2 a440.wav synth 3 sine 440 gain -6 \
&& sox a440.wav a440-quiet.wav gain -10 \
&& sox -n -r 48000 -c 3 amin.wav synth 4 sine 220 sine 261.63 sine 329.63 remix - gain -6 \
&& sox -R -n -r 48000 -c 1 clicks.wav synth 0.1 noise fade 0 0.1 0.09 pad 0.4 0 repeat 7 \
&& cp a440.wav pitch/B.WAV && cp amin.wav pitch/a.flac && printf x > pitch/notes.txt")
set_tests_properties(probe.analysis-fixtures PROPERTIES FIXTURES_SETUP analysis_files LABELS probe)

function(analysis_probe name expect)
  tambrelix_probe_test(${name} ARGS ${ARGN})
  set_tests_properties(probe.${name} PROPERTIES FIXTURES_REQUIRED analysis_files
    PASS_REGULAR_EXPRESSION "${expect}")
endfunction()

tambrelix_probe_test(transient-test ARGS --transient-test)
# Exit 0 is the verdict: with no input device the start line says so and the loop still runs.
tambrelix_probe_test(key-listen-live ARGS --key-listen-live 2)
# System audio with no sound server to reach: the tap could not be made.
tambrelix_probe_test(key-listen-live-no-server ARGS --key-listen-live 0.5 system
  FAIL "${probe_fail_words}|unsupported-os")
set_tests_properties(probe.key-listen-live-no-server PROPERTIES
  ENVIRONMENT "PULSE_SERVER=unix:/nonexistent/tambrelix-no-server" PASS_REGULAR_EXPRESSION "kaynnistys: tap-failed\n")
analysis_probe(features "preview=false soundstack=false commons=false online=false devLine=false" --features)
analysis_probe(key-probe "amin.wav: Am  confidence 1.00" --key-probe ${analysis_fixtures}/amin.wav)
analysis_probe(key-probe-unreadable "missing.wav: ei tulosta \\(tyhja/lukukelvoton\\)"
  --key-probe ${analysis_fixtures}/missing.wav)
analysis_probe(key-latency-noise "vanha: ei sovitusta.*uusi:  ei sovitusta"
  --key-latency-probe ${analysis_fixtures}/a440.wav --noise-db -80)
analysis_probe(key-latency "uusi:  SOVITUS [0-9.]+ s \\(Am" --key-latency-probe ${analysis_fixtures}/amin.wav)
analysis_probe(pitch-probe "note   A4    \\+0 c  luott 1.00  savel -1.00 +[0-9]+ ms  B.WAV\nchord  Am     luott 1.00"
  --pitch-probe ${analysis_fixtures}/pitch)
analysis_probe(key-note-probe "a440.wav: ensimmainen selkea savel [0-9.]+ s, sovitus [0-9.]+ s \\(A, 440.0 Hz"
  --key-note-probe ${analysis_fixtures}/a440.wav)
analysis_probe(transient-map-all "kynnys  5 %: 8 iskua\n.*kartta [0-9]+ ms, 8 iskua"
  --transient-map-all ${analysis_fixtures}/clicks.wav)
analysis_probe(transient-map "  0.39[0-9]+ s  +[0-9]+ %  #+\n  0.89[0-9]+ s  +[0-9]+ %  #+\n  1.39[0-9]+ s"
  --transient-map ${analysis_fixtures}/clicks.wav 0 2)
analysis_probe(transient-probe "sens 0.00 -> onset 1.39[0-9]+ s.*sens 1.00 -> onset 1.39[0-9]+ s"
  --transient-probe ${analysis_fixtures}/clicks.wav 1.45)
# The quieter copy of a sound is its nearest neighbour, at a distance under 0.1.
analysis_probe(similar-probe "a440.wav +-> a440-quiet.wav \\([0-9.]+\\).*jalki: mediaani [0-9]+ ms, max [0-9]+ ms, 4/5 onnistui"
  --similar-probe ${analysis_fixtures}/a440.wav ${analysis_fixtures}/amin.wav ${analysis_fixtures}/a440-quiet.wav
  ${analysis_fixtures}/clicks.wav ${analysis_fixtures}/missing.wav
  LIMITS "a440\\.wav +-> a440-quiet\\.wav \\(([0-9.]+)\\)" 0.1)
# The tonal column measured with "--flat" (-1.00 without it), and each clear detection listed
# with "--verbose" before the note is found.
analysis_probe(pitch-probe-flat
  "note   A4    \\+0 c  luott 1\\.00  savel [0-9]\\.[0-9][0-9] +[0-9]+ ms  B\\.WAV\nchord  Am     luott 1\\.00  savel [0-9]\\.[0-9][0-9] "
  --pitch-probe ${analysis_fixtures}/pitch --flat)
analysis_probe(key-note-probe-verbose
  "(  [0-9.]+s 4[34][0-9]\\.[0-9] Hz selk [01]\\.[0-9]+ harm [0-9.]+\n)+a440\\.wav: ensimmainen selkea savel"
  --key-note-probe ${analysis_fixtures}/a440.wav --verbose)
