#!/usr/bin/env bash
# The 32-bit Windows DLL: cross build with MinGW-w64, static checks of its exports, imports and
# arithmetic, then under Wine the engine unit tests (built from the same objects) and the Linux
# build's cases replayed against the DLL, bit for bit.
# Headless and non-interactive: runs as root on a fresh machine with no display and no stdin.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
exec </dev/null

# g++-mingw-w64-i686, wine and wine32:i386 are in scripts/packages.txt; setup.sh adds the i386
# architecture when wine32:i386 is missing.
bash scripts/setup.sh

fail() { echo "30-windows: $*" >&2; exit 1; }

# The Linux half: the case generator, linked against liblatentix.so.
bash scripts/build.sh
cmake --build build --target make_wine_cases

# The Windows half: Latentix.dll and the test host, from the toolchain file.
win=build-win
cmake -S . -B "$win" -G Ninja --toolchain cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$win" --parallel
dll="$win/src/Latentix.dll"
objdump=i686-w64-mingw32-objdump

# Every engine source (and every unit test built on the engine) is compiled with SSE2 arithmetic
# and without contraction. A command may hold escaped quotes (-DLATENTIX_DATA_DIR=\"...\").
grep -oE '"command": "([^"\\]|\\.)*"' "$win/compile_commands.json" | grep -- '-DLATENTIX_BUILDING' > "$win/engine-commands.txt"
[ -s "$win/engine-commands.txt" ] || fail "no engine compile commands found"
for flag in -msse2 -mfpmath=sse -ffp-contract=off; do
  if grep -v -e " $flag " "$win/engine-commands.txt" | grep -q .; then fail "an engine source is compiled without $flag"; fi
done
# ... and no x87 arithmetic is left in the engine's code (loads and stores of doubles are the
# 32-bit calling convention's way of returning them; they do not round).
"$objdump" -d "$dll" > "$win/Latentix.dis"
x87=$(awk '/^[0-9a-f]+ <.*>:$/ { f = $2 } f ~ /^<__ZN2lx/ && /\t(fadd|fsub|fmul|fdiv|fsqrt|fprem|fscale|frndint|fi(add|sub|mul|div))/' "$win/Latentix.dis" | head -5)
[ -z "$x87" ] || fail "x87 arithmetic in the engine: $x87"
# ... and no fused multiply-add on any vector path: the AVX2 kernels are there, FMA never.
avx=$(grep -cE '\sv[a-z0-9]+ .*%ymm' "$win/Latentix.dis" || true)
[ "$avx" -gt 0 ] || fail "no AVX2 kernels in the DLL"
fma=$(grep -E '\svfn?m(add|sub)' "$win/Latentix.dis" | head -3 || true)
[ -z "$fma" ] || fail "fused multiply-add in the DLL: $fma"

# Exactly the six plain names, and only the system's own DLLs imported.
exports=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ { print $NF }' | sort | tr '\n' ' ')
[ "$exports" = "GetMatrixPCA GetMatrixPLS1 GetMatrixPLS2 OutPCA OutPLS1 OutPLS2 " ] || fail "exports are: $exports"
imports=$("$objdump" -p "$dll" | awk '/DLL Name:/ { print tolower($3) }' | sort -u | tr '\n' ' ')
for lib in $imports; do
  case "$lib" in kernel32.dll | msvcrt.dll) ;; *) fail "imports $lib (imports: $imports)" ;; esac
done
echo "30-windows: exports $exports; imports $imports"

# The cases and this build's answers, written now; the Wine host runs beside the DLL.
host_dir="$win/hosts/wine"
build/hosts/wine/make_wine_cases data "$host_dir/wine-cases.txt"

export WINEPREFIX="$PWD/$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win32
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"

# The engine unit tests that read no files (fast kernels and decompositions against the
# reference loops, scaling, folds, frame), built from the DLL's own objects, run under Wine.
tests_dir="$win/tests/windows"
test_status=0
(cd "$tests_dir" && timeout 900 wine engine_tests.exe > engine-tests.log 2>&1) || test_status=$?
tr -d '\r' < "$tests_dir/engine-tests.log" > "$tests_dir/engine-tests.txt"
summary='/^\[==========\] [0-9]+ tests? from .* ran\./'
if [ "$test_status" -ne 0 ]; then
  # The failures' messages (up to gtest's summary), then the summary itself.
  awk "$summary { exit } !/^\[ RUN      \]|^\[       OK \]|^\[----------\]|^$/ && n++ < 150" \
    "$tests_dir/engine-tests.txt" >&2
fi
awk "$summary { on = 1 } on" "$tests_dir/engine-tests.txt"

host_status=0
(cd "$host_dir" && timeout 900 wine wine_host.exe wine-cases.txt > wine-host.log 2>&1) || host_status=$?
# Again with the DLL's thread team on every call: 7 threads, every job split to the cell, against
# the same single-threaded Linux answers.
threaded_status=0
(cd "$host_dir" && LATENTIX_THREADS=7 LATENTIX_GRAIN=1 timeout 900 wine wine_host.exe wine-cases.txt \
  > wine-host-threads.log 2>&1) || threaded_status=$?
wineserver -k >/dev/null 2>&1 || true
grep -v '^ok ' "$host_dir/wine-host.log" || true
grep -v '^ok ' "$host_dir/wine-host-threads.log" || true

[ "$test_status" -eq 0 ] || fail "engine unit tests failed under Wine (status $test_status); see $tests_dir/engine-tests.log"
echo "30-windows: the engine unit tests pass under Wine"
[ "$host_status" -eq 0 ] || fail "the Wine host failed (status $host_status); see $host_dir/wine-host.log"
echo "30-windows: Latentix.dll matches the Linux build on every case"
[ "$threaded_status" -eq 0 ] || fail "the Wine host on 7 threads failed (status $threaded_status); see $host_dir/wine-host-threads.log"
echo "30-windows: Latentix.dll on 7 threads matches the single-threaded Linux build on every case"
