# Cross build of Latentix64.dll for 64-bit x86 Windows (64-bit Office) with Debian's MinGW-w64
# toolchain (g++-mingw-w64-x86-64):
#   cmake -S . -B build-win64 -G Ninja --toolchain cmake/x86_64-w64-mingw32.cmake
# x86-64 computes doubles with SSE2 by default; -ffp-contract=off comes from the top level as for
# every build.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(LATENTIX_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
