# What both MinGW-w64 cross builds share; the toolchain files set CMAKE_SYSTEM_PROCESSOR and
# LATENTIX_MINGW_PREFIX, then include this. The win32 thread model variant of the compilers is
# preferred: the engine's worker threads are the system's own (_beginthreadex, joined with
# WaitForSingleObject), so winpthread stays out of the link.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${LATENTIX_MINGW_PREFIX}-gcc-win32 ${LATENTIX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${LATENTIX_MINGW_PREFIX}-g++-win32 ${LATENTIX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${LATENTIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LATENTIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here (the Wine test hosts) run under Wine when CMake or CTest must run them.
find_program(LATENTIX_WINE NAMES wine)
if(LATENTIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LATENTIX_WINE})
endif()
