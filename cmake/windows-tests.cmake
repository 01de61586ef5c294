# The tests of the Windows build: the unit tests that are not about POSIX,
# and the Windows cases of their own, built with GoogleTest from the Debian
# source package and run under the cross-compiling emulator (wine).
enable_testing()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(KELPIE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source")
add_subdirectory(${KELPIE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest is not held to this project's warnings.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)

# Paths handed to the tests at build time are host paths; under wine the
# host's root is drive Z:.
set(KELPIE_HOST_DRIVE "" CACHE STRING "Drive that shows the build host's root to the tests (Z: under wine)")
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND KELPIE_HOST_DRIVE STREQUAL "")
  set(KELPIE_HOST_DRIVE "Z:")
endif()

set(KELPIE_WINDOWS_TESTS
  tests/support.cc
  tests/console_test.cc
  tests/renderer_test.cc
  tests/screen_test.cc
  tests/report_test.cc
  tests/exceptions_test.cc
  tests/examples_test.cc
  tests/faults_test.cc
  tests/program_test.cc
  tests/names_test.cc
  tests/attributes_test.cc
  tests/command_line_test.cc
  tests/config_test.cc
  tests/config_location_test.cc
  tests/dir_search_test.cc
  tests/flow_index_test.cc
  tests/flow_test.cc
  tests/hostile_names_test.cc
  tests/outbound_test.cc
  tests/scan_test.cc
  tests/target_names_test.cc
  tests/unknown_identity_test.cc
  tests/watcher_test.cc)
file(GLOB KELPIE_WIN32_TESTS CONFIGURE_DEPENDS tests/win32_*.cc)
add_executable(kelpie_tests ${KELPIE_WINDOWS_TESTS} ${KELPIE_WIN32_TESTS})
target_link_libraries(kelpie_tests PRIVATE kelpie_core gtest gtest_main)
target_compile_definitions(kelpie_tests PRIVATE
  KELPIE_BINARY="${KELPIE_HOST_DRIVE}$<TARGET_FILE:kelpie>"
  KELPIE_SOURCE_DIR="${KELPIE_HOST_DRIVE}${CMAKE_SOURCE_DIR}")
add_dependencies(kelpie_tests kelpie)
include(GoogleTest)
gtest_discover_tests(kelpie_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300)

# The Windows writer of the mailer's race (scripts/reliability race).
add_executable(race_writer tests/probe/race_writer.cc)
