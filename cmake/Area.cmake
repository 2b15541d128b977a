# tambrelix_area(<path> [RECURSE] [DEPS targets...] [PRIVATE_DEPS targets...])
# Builds every .cpp of src/<path> (with RECURSE, of its subfolders too) into the static library
# tambrelix_<path with "/" as "_">. New files are picked up without editing any CMakeLists.
#
# Each area's include root holds only its own folder (a link in the build tree), so an area
# reaches the headers of the areas it links and no others: a missing dependency fails to compile.
function(tambrelix_area path)
  cmake_parse_arguments(AREA "RECURSE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  string(REPLACE "/" "_" name ${path})
  if(AREA_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${path}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${path}/*.cpp)
  endif()
  if(NOT sources)
    # An area without code yet still gives a library, so its dependents link unchanged.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp)
    file(WRITE ${sources} "// no code in this area yet\n")
  endif()
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  get_filename_component(parent ${root}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${path})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
  endif()
  add_library(tambrelix_${name} STATIC ${sources})
  target_include_directories(tambrelix_${name} PUBLIC ${root})
  target_link_libraries(tambrelix_${name} PUBLIC ${AREA_DEPS} PRIVATE ${AREA_PRIVATE_DEPS})
  tambrelix_use_pch(tambrelix_${name} AREA ${path})
  tambrelix_header_check(${path} ${name} ${root} ${AREA_DEPS} ${AREA_PRIVATE_DEPS})
endfunction()

# Every header compiles on its own: tambrelix_header_check (outside the default build; CI builds
# it beside the sanitized trees, in scripts/test --all) compiles one source per header that
# includes only that header, file by file and without precompiled headers, which would hide what
# a header misses. Each is rebuilt only when what it includes changes.
add_custom_target(tambrelix_header_check)
function(tambrelix_header_check path name root)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${path}/*.h)
  if(NOT headers)
    return()
  endif()
  set(checks)
  foreach(header ${headers})
    get_filename_component(file ${header} NAME)
    set(check ${PROJECT_BINARY_DIR}/header-check/${path}/${file}.cpp)
    file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${path}/${file}\"\n")
    list(APPEND checks ${check})
  endforeach()
  set(target tambrelix_${name}_headers)
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${checks})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  target_include_directories(${target} PRIVATE ${root})
  target_link_libraries(${target} PRIVATE ${ARGN})
  add_dependencies(tambrelix_header_check ${target})
endfunction()

# tambrelix_tests(<path> [RECURSE] LIBS targets... [GROUPS name filter ...] [APART suite ...]): one
# GoogleTest executable per tests/<path> (with RECURSE, its subfolders' tests too). Without GROUPS
# each test suite is one CTest entry <path>.<suite>; with GROUPS each named gtest filter runs in one
# process (for tests that share an expensive process-wide set-up). APART names the suites that run
# as entries of their own (kill, timing), added beside the call: they get no per-suite entry, which
# would share their name, take their properties and run their cases in every build once more.
function(tambrelix_tests path)
  cmake_parse_arguments(T "RECURSE" "" "LIBS;GROUPS;APART" ${ARGN})
  string(REPLACE "/" "_" area ${path})
  if(T_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${path}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${path}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(tambrelix_${area}_tests ${sources})
  target_include_directories(tambrelix_${area}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tambrelix_${area}_tests PRIVATE ${T_LIBS} tambrelix_testsupport GTest::gtest GTest::gmock)
  tambrelix_use_pch(tambrelix_${area}_tests TESTS AREA ${path})
  if(T_GROUPS)
    while(T_GROUPS)
      list(POP_FRONT T_GROUPS group filter)
      add_test(NAME ${area}.${group} COMMAND tambrelix_${area}_tests --gtest_filter=${filter})
      set_tests_properties(${area}.${group} PROPERTIES
        ENVIRONMENT "TAMBRELIX_TEST=1" LABELS "unit" TIMEOUT 900)
    endwhile()
    return()
  endif()
  # One entry per test suite, listed once the program is built: a process per case would spend
  # more on starting the program (its libraries, the sanitizers' set-up and leak scan) than on most
  # cases.
  # Commas: a list's semicolons would split the command's argument.
  list(JOIN T_APART "," apart)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/tambrelix_${area}_tests_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/tambrelix_${area}_tests_include.cmake")
  add_custom_command(TARGET tambrelix_${area}_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DTEST_EXECUTABLE=$<TARGET_FILE:tambrelix_${area}_tests>" "-DCTEST_FILE=${tests_file}"
      "-DPREFIX=${area}" "-DPROPERTIES_TEXT=ENVIRONMENT TAMBRELIX_TEST=1 LABELS unit" "-DAPART=${apart}"
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SuiteEntriesList.cmake
    BYPRODUCTS ${tests_file} VERBATIM)
  file(WRITE ${include_file} "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\nelse()\n"
    "  add_test(tambrelix_${area}_tests_NOT_BUILT tambrelix_${area}_tests_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# tambrelix_test_groups(<prefix> COMMAND <command...> GROUPS <name> <filter> ... REST <name>
#                       LABELS <labels> ENVIRONMENT <variables> TIMEOUT <seconds>)
# Splits one GoogleTest program into CTest entries <prefix>.<name>, one process per gtest filter,
# so that long programs run side by side under -j and each entry's time limit means something.
# <prefix>.<REST> runs every case the named filters' positive patterns leave out: a new case or
# suite always lands in one entry. The named filters select no case twice.
function(tambrelix_test_groups prefix)
  cmake_parse_arguments(PARSE_ARGV 1 G "" "REST;LABELS;ENVIRONMENT;TIMEOUT" "COMMAND;GROUPS")
  set(taken)
  set(entries)
  while(G_GROUPS)
    list(POP_FRONT G_GROUPS group filter)
    add_test(NAME ${prefix}.${group} COMMAND ${G_COMMAND} --gtest_filter=${filter})
    string(REGEX REPLACE "-.*" "" positive "${filter}")
    list(APPEND taken ${positive})
    list(APPEND entries ${prefix}.${group})
  endwhile()
  list(JOIN taken ":" taken)
  add_test(NAME ${prefix}.${G_REST} COMMAND ${G_COMMAND} --gtest_filter=-${taken})
  set_tests_properties(${entries} ${prefix}.${G_REST} PROPERTIES
    LABELS "${G_LABELS}" ENVIRONMENT "${G_ENVIRONMENT}" TIMEOUT ${G_TIMEOUT})
endfunction()
