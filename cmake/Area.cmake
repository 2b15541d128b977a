# tambrelix_area(<name> [DEPS targets...] [PRIVATE_DEPS targets...])
# Builds every .cpp of src/<name> into the static library tambrelix_<name>.
# New files are picked up without editing any CMakeLists.
function(tambrelix_area name)
  cmake_parse_arguments(AREA "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    # An area without code yet still gives a library, so its dependents link unchanged.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${sources} "// no code in this area yet\n")
  endif()
  add_library(tambrelix_${name} STATIC ${sources})
  target_include_directories(tambrelix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tambrelix_${name} PUBLIC ${AREA_DEPS} PRIVATE ${AREA_PRIVATE_DEPS})
endfunction()

# tambrelix_tests(<area> LIBS targets... [GROUPS name filter ...]): one GoogleTest executable
# per tests/<area>. Without GROUPS every test is its own CTest entry; with GROUPS each named
# gtest filter runs in one process (for tests that share an expensive process-wide set-up).
function(tambrelix_tests area)
  cmake_parse_arguments(T "" "" "LIBS;GROUPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tambrelix_${area}_tests ${sources})
  target_include_directories(tambrelix_${area}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tambrelix_${area}_tests PRIVATE ${T_LIBS} tambrelix_testsupport GTest::gtest GTest::gmock)
  if(T_GROUPS)
    while(T_GROUPS)
      list(POP_FRONT T_GROUPS group filter)
      add_test(NAME ${area}.${group} COMMAND tambrelix_${area}_tests --gtest_filter=${filter})
      set_tests_properties(${area}.${group} PROPERTIES
        ENVIRONMENT "TAMBRELIX_TEST=1" LABELS "unit" TIMEOUT 900)
    endwhile()
    return()
  endif()
  gtest_discover_tests(tambrelix_${area}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TAMBRELIX_TEST=1" LABELS "unit")
endfunction()
