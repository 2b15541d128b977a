# The effect null test. The verdict is read from the check lines, each in its place and passing
# (a line put between them breaks the match), and from the run's last line; the project copy
# sub-test reports skipped until the whole-file project copy exists.
set(fx_null_pass
  "=== FX null test ===\ntest tone: tambrelix-fx-nulltest-source.wav\nplugin: 61756678.64656c79.6170706c\n"
  "state captured: [0-9]+ base64 chars\nwet render: latency=0 frames, tail=0 frames\n"
  "wet=1.00  maxDiff=[-+.e0-9]+  PASS\nwet=0.50  maxDiff=[-+.e0-9]+  PASS\n"
  "tail: [0-9.]+ s  PASS\ntail disabled: 0 frames PASS\ntail fade: last=0.000e\\+00 [^\n]*  PASS\n"
  "persisted chain: \\(empty, skipped\\)\nwhole-file export: source=44100 noTail=44100 withTail=[0-9]+  PASS\n"
  "loop match: [^\n]*  PASS\nloop seam: [^\n]*  PASS\nloop crossfade: [^\n]*  PASS\n"
  "seamless export: [^\n]*  PASS\nafter-seam \\(veto oikealle\\): [^\n]*  PASS\nmirror joint: [^\n]*  PASS\n"
  "mirror whole-track: [^\n]*  PASS\n    seam fx: [^\n]*  PASS\n    seam live unit: [^\n]*  PASS\n"
  "    seam fx mono\\+reverb: [^\n]*  PASS\n    param automation: [^\n]*  PASS\n"
  "composition: frames=61740 expected=61740 [^\n]*  PASS\ncomposition export: [^\n]*  PASS\n"
  "plain loop pitch \\+1200 ct x1: [^\n]*  PASS\nplain loop pitch \\+1200 ct x4: [^\n]*tavutarkasti  PASS\n"
  "plain loop pitch -1200 ct x1: [^\n]*  PASS\nplain loop pitch \\+300 ct x1: [^\n]*  PASS\n"
  "plain loop pitch \\+300 ct x4: [^\n]*tavutarkasti  PASS\n"
  "    vertailu kylmana \\+1200 ct [^\n]*\n    vertailu kylmana \\+300 ct [^\n]*\n"
  "mono 44.1k level mono 44.1k: [^\n]*  PASS\nmono 44.1k level mono 48k: [^\n]*  PASS\n"
  "mono 44.1k level stereo 44.1k: [^\n]*  PASS\nmono 44.1k level EQ: [^\n]*  PASS\n"
  "mono 44.1k level composition EQ: [^\n]*  PASS\n"
  "loop match \\+ FX x1: [^\n]*  PASS\nloop match \\+ FX x2: [^\n]*  PASS\n"
  "loop match \\+ FX \\+ kompositio-fade in 2 s: [^\n]*  PASS\nverifier: [^\n]*  PASS\n"
  "loop FX steady state: \\(a\\) plain loop x1 \\+ fxTail: [^\n]*  PASS\n"
  "loop FX steady state: \\(b\\) A/B legacy plain loop x1: [^\n]*  PASS\n"
  "loop FX steady state: \\(c\\) Zozi Vudiz x1: [^\n]*  PASS\n"
  "loop FX steady state: \\(d\\) x20 == 20 x x1: [^\n]*naytetarkasti sama true[^\n]*  PASS\n"
  "loop FX steady state: \\(e\\) Mirror x3: [^\n]*  PASS\nloop FX steady state: \\(e\\) Reverse x2: [^\n]*  PASS\n"
  "loop FX steady state: \\(f\\) clip \\(not a loop\\) keeps its tail: [^\n]*  PASS\n"
  "loop FX steady state: \\(g\\) AUMatrixReverb default \\(own LFO\\): [^\n]*  PASS\n"
  "loop FX steady state: \\(g\\) AUMatrixReverb ModulationDepth 0: [^\n]*  PASS\n"
  "loop FX steady state: \\(i\\) pure tone \\+ default AUMatrixReverb, [^\n]*  PASS\n"
  "loop FX steady state: \\(h\\) Seam FX \\+ track fades: [^\n]*  PASS\n"
  "loop FX steady state: \\(h\\) \\+ composition fade \\+ Normalize: [^\n]*  PASS\n"
  "project copy: SKIP [^\n]*\npitch material level stereo [^\n]*  PASS\n"
  "pitch material level mono [^\n]*  PASS\n"
  "    project path traversal: 6 malicious names rejected, legitimate name accepted  PASS\n=== ALL PASS ===")
string(JOIN "" fx_null_pass ${fx_null_pass})
tambrelix_probe_test(fx-null-test ARGS --fx-null-test FAIL "${probe_fail_words_with_skips}|EROAA")
set_tests_properties(probe.fx-null-test PROPERTIES PASS_REGULAR_EXPRESSION "${fx_null_pass}")
