# Precompiled headers: the standard library's common headers, GoogleTest for the tests, and
# nlohmann/json take longer to parse than most sources take to compile. Each header is built once
# per build folder and every target reuses it, which works because all targets share the same
# compile options (-Winvalid-pch with -Werror fails any that do not).
#
# json is in the header only of the areas where nearly every file uses it: its literals and hash
# make GCC instantiate the parser and serializer in every file that sees it, a cost the other
# areas' files do not pay. For the same reason, headers that only name nlohmann::json in
# declarations include nlohmann/json_fwd.hpp.
# Off by default: with them GCC 12 inlines differently and reports false -Warray-bounds findings
# inside libstdc++'s string concatenation (online/CommonsRows.cpp), which -Werror turns into a
# failed build.
option(TAMBRELIX_PCH "Compile through shared precompiled headers" OFF)
set(tambrelix_json_areas bridge compose online projects sessions menubar)

set(tambrelix_pch_headers
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstring> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <random> <set> <string> <thread> <vector>)

# tambrelix_pch_target(<name> <libraries> <headers...>): an otherwise empty library that holds
# one shared precompiled header.
function(tambrelix_pch_target name libraries)
  add_library(${name} STATIC ${PROJECT_BINARY_DIR}/pch_anchor.cpp)
  target_link_libraries(${name} PRIVATE ${libraries})
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

if(TAMBRELIX_PCH)
  # GTK's flags bring -pthread (and with it _REENTRANT) to some files; a header compiled without
  # it is refused there, so every file is compiled as threaded code.
  add_compile_options(-pthread)
  if(CCACHE_PROGRAM)
    # ccache reaches GCC's precompiled header only through this; clang's needs no timestamp.
    add_compile_options($<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>
      "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/pch_anchor.cpp "// holds a shared precompiled header\n")
  tambrelix_pch_target(tambrelix_pch "" ${tambrelix_pch_headers})
  tambrelix_pch_target(tambrelix_json_pch nlohmann_json::nlohmann_json ${tambrelix_pch_headers}
    <nlohmann/json.hpp>)
  if(TAMBRELIX_BUILD_TESTS)
    find_package(GTest REQUIRED)
    tambrelix_pch_target(tambrelix_test_pch GTest::gtest ${tambrelix_pch_headers} <gtest/gtest.h>)
    tambrelix_pch_target(tambrelix_test_json_pch "GTest::gtest;nlohmann_json::nlohmann_json"
      ${tambrelix_pch_headers} <gtest/gtest.h> <nlohmann/json.hpp>)
  endif()
endif()

# tambrelix_use_pch(<target> [TESTS] [AREA <area>]): compiles <target> through the shared header
# of the libraries, or with TESTS through the tests' one; either with json for the areas that
# use it throughout.
function(tambrelix_use_pch target)
  cmake_parse_arguments(P "TESTS" "AREA" "" ${ARGN})
  if(NOT TAMBRELIX_PCH)
    return()
  endif()
  set(header tambrelix_pch)
  if(P_TESTS)
    set(header tambrelix_test_pch)
  endif()
  if(P_AREA IN_LIST tambrelix_json_areas)
    string(REPLACE "_pch" "_json_pch" header ${header})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${header})
endfunction()
