# Run after a GoogleTest program is built: lists its cases and writes one CTest entry per test suite
# into CTEST_FILE. Expects TEST_EXECUTABLE, CTEST_FILE, PREFIX and PROPERTIES_TEXT (the entries'
# set_tests_properties arguments); APART lists, comma-separated, the suites left out, as entries of
# their own run them.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE output RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()
string(REPLACE "," ";" APART "${APART}")
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(script "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends its name with a dot.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(FIND APART "${suite}" apart)
    if(NOT apart EQUAL -1)
      continue()
    endif()
    string(REPLACE "/" "_" name "${PREFIX}.${suite}")
    string(APPEND script "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES ${PROPERTIES_TEXT})\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
