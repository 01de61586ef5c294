# Cross-compiles Kelpie for 64-bit Windows with MinGW-w64 on Debian, and runs
# the built programs (the tests, the test discovery) under wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELPIE_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model
# of GCC 12 lacks. Linked statically, it needs no DLL at run time.
set(CMAKE_C_COMPILER ${KELPIE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELPIE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELPIE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELPIE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: no MinGW runtime DLLs to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(KELPIE_WINE NAMES wine wine64)
if(KELPIE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELPIE_WINE})
endif()
