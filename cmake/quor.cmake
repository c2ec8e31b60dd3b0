# Helpers shared by every library folder.

set(QUOR_WARNINGS -Wall -Wextra)

option(QUOR_UNITY_LIBRARIES "Compile the sources of each library in batches" ON)
# A batch pays once for the headers its files share and for optimising the inline functions and
# templates they all use: batches of 32 took a third less processor time than batches of 8, and an
# edit still recompiles no more than 32 files.
set(QUOR_UNITY_LIBRARY_BATCH 32 CACHE STRING "Library sources compiled together in one batch")

# quor_library(<target> [SEPARATE_FILES] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder; includes are relative to the repository root. SEPARATE_FILES
# keeps a library whose files still share file-local names out of the batches.
function(quor_library target)
  cmake_parse_arguments(Q "SEPARATE_FILES" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT Q_SOURCES)
    # A folder whose first sources have not landed yet stands as a header-only interface.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${Q_PUBLIC_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${Q_SOURCES})
  # Most of a library file's compile time is parsing the headers it shares with its siblings, so
  # a cold build compiles them in batches; a file-local name must be unique within its library.
  if(QUOR_UNITY_LIBRARIES AND NOT Q_SEPARATE_FILES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUOR_UNITY_LIBRARY_BATCH})
    # A batched file is no longer the main file, so GCC would warn for every private class that
    # holds a file-local type.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # scripts/check-symbols reads the list of the project's own archives.
  set_property(GLOBAL APPEND PROPERTY QUOR_STATIC_LIBRARIES ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUOR_WARNINGS})
  target_link_libraries(${target} PUBLIC ${Q_PUBLIC_DEPS} PRIVATE ${Q_PRIVATE_DEPS})
endfunction()

option(QUOR_UNITY_TESTS "Compile the test files of each test executable in batches" ON)
# As for the libraries, and more so: every test file pays for GoogleTest's templates. Every
# executable takes the one batch size: a helper several test files need lives in their support
# header, and a file-local name says what it does, so it is unique within its executable.
set(QUOR_UNITY_TEST_BATCH 32 CACHE STRING "Test files compiled together in one batch")

set(QUOR_TEST_PRECOMPILED_HEADERS
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <future>
    <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread> <vector>)

# The test flags, shared by every test executable, the one precompiled header they use and the
# libraries of test servers and harnesses they link.
set(QUOR_TEST_COMPILE_OPTIONS ${QUOR_WARNINGS}
    # Test code needs neither optimisation nor debug information, and two thirds of a cold
    # build's time went to generating it; the libraries under test keep the build type's flags.
    "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0;-g0>")

# The tests start python3 by name (oracles, servers, drivers); they get Debian's, which
# scripts/install-deps installs with the modules they import. A version manager's shim ahead of it
# on PATH would run a shell script on every start, a second of processor time each.
find_program(QUOR_TEST_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(QUOR_TEST_PYTHON3)
  set(QUOR_TEST_TOOLS ${PROJECT_BINARY_DIR}/test-tools)
  file(MAKE_DIRECTORY ${QUOR_TEST_TOOLS})
  file(CREATE_LINK ${QUOR_TEST_PYTHON3} ${QUOR_TEST_TOOLS}/python3 SYMBOLIC)
  set(QUOR_TEST_ENVIRONMENT ENVIRONMENT_MODIFICATION PATH=path_list_prepend:${QUOR_TEST_TOOLS})
endif()

# The test CA and server certificates are made once per test run, by the fixture test of
# rpc/tests/support, into this folder, which the test servers' code has compiled in; the tests
# require that fixture unless they name fixtures of their own (CTest keeps only the last list).
set(QUOR_TEST_CERTIFICATES ${PROJECT_BINARY_DIR}/test-certificates)

# Makes quor_test_pch, the target whose precompiled header the test executables reuse, once.
function(quor_test_precompiled_header)
  if(TARGET quor_test_pch)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/quor_test_pch.cpp)
  file(GENERATE OUTPUT ${source} CONTENT "// Only here to build the tests' precompiled header.\n")
  add_library(quor_test_pch STATIC ${source})
  target_compile_options(quor_test_pch PRIVATE ${QUOR_TEST_COMPILE_OPTIONS})
  target_compile_features(quor_test_pch PRIVATE cxx_std_20)
  target_link_libraries(quor_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(quor_test_pch PRIVATE ${QUOR_TEST_PRECOMPILED_HEADERS})
endfunction()

# quor_tests(<target> [SEPARATE_FILES] [CXX17] SOURCES ... DEPS ... [PROPERTIES <name> <value> ...])
# One GoogleTest executable per library, registered with CTest; PROPERTIES apply to each of its
# tests. A test suite whose name ends in "Child" holds entry points that only a parent test runs,
# in a fresh run of the executable (`--gtest_filter='SomethingChild.*'`) with the environment
# they need: they are left out of CTest, where they would only show as skipped.
# SHARED_SCREEN_SUITES names suites whose tests share one private X server (and window, context or
# window manager) within a process: each runs as one CTest test, `<Suite>.*`, so the server, the
# window manager and the GL driver start once for the suite rather than once per test. A name
# that matches no suite fails rather than passing on no test.
function(quor_tests target)
  if(NOT QUOR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "SEPARATE_FILES;CXX17" "" "SOURCES;DEPS;PROPERTIES;SHARED_SCREEN_SUITES"
                        ${ARGN})
  if(NOT Q_SOURCES)
    return()
  endif()
  add_executable(${target} ${Q_SOURCES})
  target_compile_options(${target} PRIVATE ${QUOR_TEST_COMPILE_OPTIONS})
  # Most of a test file's compile time is parsing GoogleTest and the standard library: they are
  # parsed once for the whole build, into the precompiled header that every test executable uses.
  if(Q_CXX17)
    # For code that does not build as C++20; a header precompiled as C++20 is of no use to it.
    set_target_properties(${target} PROPERTIES CXX_STANDARD 17)
    target_precompile_headers(${target} PRIVATE ${QUOR_TEST_PRECOMPILED_HEADERS})
  else()
    quor_test_precompiled_header()
    target_precompile_headers(${target} REUSE_FROM quor_test_pch)
  endif()
  # Every translation unit pays seconds for GoogleTest's templates whatever it holds, so the test
  # files of an executable compile in batches; a file-local name must therefore be unique within
  # its executable. SEPARATE_FILES keeps an executable whose files still share such names apart.
  if(QUOR_UNITY_TESTS AND NOT Q_SEPARATE_FILES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUOR_UNITY_TEST_BATCH})
  endif()
  target_link_libraries(${target} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(fixtures FIXTURES_REQUIRED quor_test_certificates)
  if(FIXTURES_REQUIRED IN_LIST Q_PROPERTIES)
    set(fixtures "")
  endif()
  # The limit only ends a hung test: a machine loaded by other work may run a window test several
  # times slower than an idle one. Each test is labelled with its executable, so a run can choose
  # the tests of the executables it built (`ctest -L`).
  set(left_out "*Child.*")
  foreach(suite IN LISTS Q_SHARED_SCREEN_SUITES)
    string(APPEND left_out ":${suite}.*")
    add_test(NAME ${suite}.* COMMAND ${target} --gtest_filter=${suite}.*)
    set_tests_properties(${suite}.* PROPERTIES TIMEOUT 300
                         FAIL_REGULAR_EXPRESSION "PASSED  \\] 0 tests" LABELS ${target}
                         ${QUOR_TEST_ENVIRONMENT} ${fixtures} ${Q_PROPERTIES})
  endforeach()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-${left_out}" PROPERTIES TIMEOUT 300 LABELS ${target}
                                                                ${QUOR_TEST_ENVIRONMENT} ${fixtures}
                                                                ${Q_PROPERTIES})
endfunction()

# Writes the paths of the project's static libraries, one a line, for scripts/check-symbols.
function(quor_write_library_list)
  get_property(targets GLOBAL PROPERTY QUOR_STATIC_LIBRARIES)
  set(lines "")
  foreach(target IN LISTS targets)
    string(APPEND lines "$<TARGET_FILE:${target}>\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/quor_static_libraries.txt CONTENT "${lines}")
endfunction()
