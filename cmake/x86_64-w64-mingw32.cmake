# Cross build of Latentix64.dll for 64-bit x86 Windows (64-bit Office) with Debian's MinGW-w64
# toolchain (g++-mingw-w64-x86-64):
#   cmake -S . -B build-win64 -G Ninja --toolchain cmake/x86_64-w64-mingw32.cmake
# x86-64 computes doubles with SSE2 by default; -ffp-contract=off comes from the top level as for
# every build. The win32 thread model variant keeps winpthread out of the link.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(LATENTIX_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${LATENTIX_MINGW_PREFIX}-gcc-win32 ${LATENTIX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${LATENTIX_MINGW_PREFIX}-g++-win32 ${LATENTIX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${LATENTIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LATENTIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here (the Wine test hosts) run under 64-bit Wine when CMake or CTest must run them.
find_program(LATENTIX_WINE NAMES wine)
if(LATENTIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LATENTIX_WINE})
endif()
