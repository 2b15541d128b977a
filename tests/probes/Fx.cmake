# Test LV2 bundles built from one source: "good" (latency, mono-only) and "bad" (hang, crash).
foreach(kind good bad)
  set(bundle ${CMAKE_CURRENT_BINARY_DIR}/lv2-${kind}/tambrelix-test-${kind}.lv2)
  add_library(tambrelix_test_lv2_${kind} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fx/lv2/TestPlugins.c)
  target_include_directories(tambrelix_test_lv2_${kind} PRIVATE ${LILV_INCLUDE_DIRS})
  set_target_properties(tambrelix_test_lv2_${kind} PROPERTIES PREFIX "" OUTPUT_NAME test_${kind}
    LIBRARY_OUTPUT_DIRECTORY ${bundle})
  set(LIB test_${kind}.so)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/fx/lv2/${kind}.ttl.in ${bundle}/manifest.ttl @ONLY)
endforeach()
set(TAMBRELIX_TEST_LV2_GOOD ${CMAKE_CURRENT_BINARY_DIR}/lv2-good)
set(TAMBRELIX_TEST_LV2_BAD ${CMAKE_CURRENT_BINARY_DIR}/lv2-bad)

if(TARGET tambrelix_fx_tests)
  add_dependencies(tambrelix_fx_tests tambrelix_test_lv2_good tambrelix_test_lv2_bad)
  # The child-process tests run the application; the thread-sanitized run leaves them out.
  if(NOT TAMBRELIX_TSAN)
    add_dependencies(tambrelix_fx_tests tambrelix)
  endif()
  target_compile_definitions(tambrelix_fx_tests PRIVATE
    TAMBRELIX_TEST_LV2_PATH="${TAMBRELIX_TEST_LV2_GOOD}:/usr/lib/lv2"
    TAMBRELIX_EXECUTABLE="$<TARGET_FILE:tambrelix>")
endif()

# tambrelix_fx_probe(<name> <LV2_PATH> <arguments>... [FAIL <regex>])
function(tambrelix_fx_probe name lv2path)
  cmake_parse_arguments(P "" "FAIL" "" ${ARGN})
  if(NOT DEFINED P_FAIL)
    set(P_FAIL "${probe_fail_words}")
  endif()
  add_test(NAME probe.${name}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh env LV2_PATH=${lv2path} $<TARGET_FILE:tambrelix>
      ${P_UNPARSED_ARGUMENTS})
  set_tests_properties(probe.${name} PROPERTIES LABELS probe TIMEOUT 600 FAIL_REGULAR_EXPRESSION "${P_FAIL}")
endfunction()

# Loads every installed LV2 plug-in into one process; their own leaks (and those of the toolkit
# libraries some of them pull in) are not this program's, so leak checking is off here only.
add_test(NAME probe.fx-load-test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/isolated.sh env LV2_PATH=${TAMBRELIX_TEST_LV2_GOOD}:/usr/lib/lv2
    ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:tambrelix> --fx-load-test)
set_tests_properties(probe.fx-load-test PROPERTIES LABELS probe TIMEOUT 600
  FAIL_REGULAR_EXPRESSION "${probe_fail_words}")
tambrelix_fx_probe(fx-catalog-dump "${TAMBRELIX_TEST_LV2_GOOD}:/usr/lib/lv2" --fx-catalog-dump)
set_tests_properties(probe.fx-catalog-dump PROPERTIES
  PASS_REGULAR_EXPRESSION "\"identifier\":\"61756678.64656c79.6170706c\".*\"name\":\"Test Latency\"")
# The hanging and the crashing plug-in fail; the run survives them and the good one passes.
tambrelix_fx_probe(fx-verify-survives "${TAMBRELIX_TEST_LV2_GOOD}:${TAMBRELIX_TEST_LV2_BAD}"
  --fx-verify "tambrelix tests" FAIL "Test Latency  (FAIL|\\[)|VIRHE")
set_tests_properties(probe.fx-verify-survives PROPERTIES PASS_REGULAR_EXPRESSION "PASS 1 / 3")
tambrelix_fx_probe(fx-verify-builtins "${TAMBRELIX_TEST_LV2_GOOD}" --fx-verify TAMBRELIX)
