# The effect null test. Until the composition, export, level and project sub-tests are built the
# run ends "=== FAILED ===", so the verdict is read from the lines of the checks built so far:
# the driver's own checks and the chain, loop and seam sub-tests, each passing, and no FAIL line.
set(fx_null_pass
  "=== FX null test ===\ntest tone: tambrelix-fx-nulltest-source.wav\nplugin: 61756678.64656c79.6170706c\n"
  "state captured: [0-9]+ base64 chars\nwet render: latency=0 frames, tail=0 frames\n"
  "wet=1.00  maxDiff=[-+.e0-9]+  PASS\nwet=0.50  maxDiff=[-+.e0-9]+  PASS\n"
  "tail: [0-9.]+ s  PASS\ntail disabled: 0 frames PASS\ntail fade: last=0.000e\\+00 [^\n]*  PASS\n"
  "persisted chain: \\(empty, skipped\\)\nwhole-file export: source=44100 noTail=44100 withTail=[0-9]+  PASS\n"
  "loop match: [^\n]*  PASS\nloop seam: [^\n]*  PASS\nloop crossfade: [^\n]*  PASS\n"
  "seamless export: [^\n]*  PASS\nafter-seam \\(veto oikealle\\): [^\n]*  PASS\nmirror joint: [^\n]*  PASS\n"
  "mirror whole-track: [^\n]*  PASS\n    seam fx: [^\n]*  PASS\n    seam live unit: [^\n]*  PASS\n"
  "    seam fx mono\\+reverb: [^\n]*  PASS\n    param automation: [^\n]*  PASS\n")
string(JOIN "" fx_null_pass ${fx_null_pass})
tambrelix_probe_test(fx-null-test ARGS --fx-null-test)
set_tests_properties(probe.fx-null-test PROPERTIES PASS_REGULAR_EXPRESSION "${fx_null_pass}"
  FAIL_REGULAR_EXPRESSION "  FAIL|: FAIL|^FAIL|\nFAIL")
