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

# tambrelix_tests(<area> LIBS targets...): one GoogleTest executable per tests/<area>.
function(tambrelix_tests area)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tambrelix_${area}_tests ${sources})
  target_include_directories(tambrelix_${area}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tambrelix_${area}_tests PRIVATE ${T_LIBS} tambrelix_testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(tambrelix_${area}_tests
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TAMBRELIX_TEST=1" LABELS "unit")
endfunction()
