# Precompiled headers: the standard library's common headers, and GoogleTest for the tests, take
# longer to parse than most sources take to compile. Two headers are built once per build folder,
# one for the libraries and one for the tests, and every target reuses them, which works because
# all targets share the same compile options (-Winvalid-pch with -Werror fails any that do not).
# nlohmann/json stays out: its literals and hash make GCC instantiate the parser and serializer in
# every file that sees it, so headers declare json through nlohmann/json_fwd.hpp and only the
# files that use it include the whole.
option(TAMBRELIX_PCH "Compile through shared precompiled headers" ON)

set(tambrelix_pch_headers
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstring> <filesystem> <functional>
  <map> <memory> <mutex> <optional> <random> <set> <string> <thread> <vector>)

if(TAMBRELIX_PCH)
  # GTK's flags bring -pthread (and with it _REENTRANT) to some files; a header compiled without
  # it is refused there, so every file is compiled as threaded code.
  add_compile_options(-pthread)
  if(CCACHE_PROGRAM)
    # ccache reaches GCC's precompiled header only through this; clang's needs no timestamp.
    add_compile_options($<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>
      "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
  # Each shared header comes from an otherwise empty library.
  file(WRITE ${PROJECT_BINARY_DIR}/pch_anchor.cpp "// holds the shared precompiled headers\n")
  add_library(tambrelix_pch STATIC ${PROJECT_BINARY_DIR}/pch_anchor.cpp)
  target_precompile_headers(tambrelix_pch PRIVATE ${tambrelix_pch_headers})
  if(TAMBRELIX_BUILD_TESTS)
    find_package(GTest REQUIRED)
    add_library(tambrelix_test_pch STATIC ${PROJECT_BINARY_DIR}/pch_anchor.cpp)
    target_link_libraries(tambrelix_test_pch PRIVATE GTest::gtest)
    target_precompile_headers(tambrelix_test_pch PRIVATE ${tambrelix_pch_headers} <gtest/gtest.h>)
  endif()
endif()

# tambrelix_use_pch(<target> [TESTS]): compiles <target> through the shared header of the
# libraries, or with TESTS through the tests' one.
function(tambrelix_use_pch target)
  if(NOT TAMBRELIX_PCH)
    return()
  endif()
  if(ARGN STREQUAL "TESTS")
    target_precompile_headers(${target} REUSE_FROM tambrelix_test_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM tambrelix_pch)
  endif()
endfunction()
