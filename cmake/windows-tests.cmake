# The tests of the Windows build: the test files that are not about POSIX
# (tests/win32_* among them), built with GoogleTest from the Debian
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

# Every test file is built for Windows, as every one is for Linux, except
# these, each for the reason beside it. A file that is portable but for a
# few cases keeps those behind #ifndef _WIN32 instead.
file(GLOB KELPIE_WINDOWS_TESTS CONFIGURE_DEPENDS tests/*.cc)
set(KELPIE_NOT_FOR_WINDOWS
  # A spool of another user attacked while the run is stopped (setpriv,
  # strace, chown, chmod).
  attacks_test.cc
  # Syncs failed and the run stopped mid-copy by strace; dangling links.
  copy_path_test.cc
  # Compared with the benchmark's floor, a POSIX program.
  decisions_test.cc
  # The run stopped between look-ups by strace while the flow files change
  # (mmap, futimens).
  freshness_test.cc
  # cmake --install from the Linux build tree and the system's
  # configuration directory /etc/kelpie, which Windows has not.
  install_test.cc
  # The run stopped mid-copy by strace; a busy wait's bound set by env and
  # "written lately" told by the status change time.
  last_look_test.cc
  # Claim names and copies left by runs killed by signals; flock.
  leftovers_test.cc
  # Lock files of root and other users in private mount namespaces.
  lock_place_test.cc
  # The run stopped by strace while logrotate's renames are made.
  log_rotation_test.cc
  # tmux on the Linux host reads the display; its Windows case runs
  # kelpie.exe under wine from the Linux build.
  real_terminal_test.cc
  tmux_support.cc
  # Runs dropped to another user, stopped and killed by signals; FIFOs and
  # links.
  run_safety_test.cc
  # Owners, groups, modes and ACLs of POSIX directories and links.
  trust_test.cc
  # Faults staged with strace, setpriv, mounts and shell commands.
  walk_faults_test.cc
  # The Linux build's driver of kelpie.exe under wine.
  windows_binary_test.cc
)
list(TRANSFORM KELPIE_NOT_FOR_WINDOWS PREPEND ${CMAKE_SOURCE_DIR}/tests/)
# A name left here after its file was renamed would keep nothing out.
foreach(excluded ${KELPIE_NOT_FOR_WINDOWS})
  if(NOT excluded IN_LIST KELPIE_WINDOWS_TESTS)
    message(FATAL_ERROR "${excluded}, kept from the Windows tests, is no test file")
  endif()
endforeach()
list(REMOVE_ITEM KELPIE_WINDOWS_TESTS ${KELPIE_NOT_FOR_WINDOWS})
add_executable(kelpie_tests ${KELPIE_WINDOWS_TESTS})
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
