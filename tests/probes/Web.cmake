# The drop-guard test drives the real web view, with real drags made through the X display's
# XTest extension, so it needs an X display. A minute alone, minutes on a loaded machine.
add_test(NAME probe.drop-guard-test
  COMMAND xvfb-run -a env NO_AT_BRIDGE=1 MESA_SHADER_CACHE_DISABLE=true
    ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh $<TARGET_FILE:tambrelix> --drop-guard-test)
set_tests_properties(probe.drop-guard-test PROPERTIES LABELS "probe;display;whole-app" TIMEOUT 900
  FAIL_REGULAR_EXPRESSION "${probe_fail_words}")
