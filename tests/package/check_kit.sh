#!/usr/bin/env bash
# Checks the integrator's kit as an integrator meets it:
#
#   tests/package/check_kit.sh ZIP
#
# the checksum beside the zip; the zip's file list against the kit's layout
# (nothing missing, nothing else); the CMake package's choice of import
# library and DLLs for each toolchain family and width; and, unpacked in a
# fresh folder, the example project examples/capture_with_cmake built with
# find_package(livescan) by MinGW-w64 for x86 and x64 and run under Wine,
# against the simulated-device DLL (a whole capture) and against the
# production DLL (no device: LIVESCAN_Init answers -4).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/wine_prefix.sh"
zip="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
prefix="$work/wine"
cleanup() {
    wine_prefix_stop "$prefix"
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

echo "== checksum"
(cd "$(dirname "$zip")" && sha256sum -c "$(basename "$zip").sha256")

echo "== file list"
name="$(basename "$zip" -windows.zip)"
expected=(include/livescan.h
    lib/cmake/livescan/livescan-config.cmake lib/cmake/livescan/livescan-config-version.cmake
    examples/minimal_host.c examples/capture_with_cmake/CMakeLists.txt examples/capture_with_cmake/capture_one.c
    README.md LICENSE CHANGELOG.md)
for arch in x86 x64; do
    expected+=("bin/$arch/livescan.dll" "bin/$arch/livescan_capture.exe" "bin/$arch/proxy_service.exe"
        "bin/$arch/minimal_host.exe" "lib/$arch/livescan.lib" "lib/$arch/liblivescan.dll.a" "lib/$arch/livescan.def"
        "sim/$arch/livescan.dll")
done
python3 - "$zip" "$name" "${expected[@]}" <<'PY'
import sys, zipfile
path, name, expected = sys.argv[1], sys.argv[2], set(sys.argv[3:])
with zipfile.ZipFile(path) as z:
    files = {i.filename for i in z.infolist() if not i.is_dir()}
    bad = z.testzip()
    sizes = {i.filename: i.file_size for i in z.infolist()}
outside = sorted(f for f in files if not f.startswith(name + "/"))
have = {f[len(name) + 1:] for f in files if f.startswith(name + "/")}
for f in sorted(have):
    print(f"  {sizes[name + '/' + f]:>9}  {f}")
problems = []
if bad: problems.append(f"corrupt entry {bad}")
if outside: problems.append(f"outside {name}/: {outside}")
if expected - have: problems.append(f"missing: {sorted(expected - have)}")
if have - expected: problems.append(f"not part of the kit: {sorted(have - expected)}")
if problems:
    sys.exit("; ".join(problems))
PY

echo "== unpacked in $work"
python3 -m zipfile -e "$zip" "$work/unpacked"
kit="$work/unpacked/$name"

echo "== the CMake package's choices"
for probe in "4 0 x86 liblivescan.dll.a" "8 0 x64 liblivescan.dll.a" "4 1 x86 livescan.lib" "8 1 x64 livescan.lib"; do
    read -r size msvc arch implib <<<"$probe"
    out="$(cmake -S "$repo/tests/package/probe" -B "$work/probe-$size-$msvc" -DPROBE_POINTER_SIZE="$size" \
        -DPROBE_MSVC="$msvc" -DCMAKE_PREFIX_PATH="$kit" 2>&1 | grep 'probe:')" || true
    echo "  ${out#-- }"
    want="probe: arch=$arch implib=$kit/lib/$arch/$implib dll=$kit/bin/$arch/livescan.dll"
    want+=" sim=$kit/sim/$arch/livescan.dll include=$kit/include"
    [[ $out == "-- $want" ]] || fail "find_package(livescan) for pointer size $size, MSVC $msvc: expected $want"
done

echo "== starting Wine (win64) in $prefix"
wine_prefix_start "$prefix" win64 || fail "Wine did not start in $prefix"

declare -A toolchain=([x86]=toolchain-i686-mingw.cmake [x64]=toolchain-x86_64-mingw.cmake)
for arch in x86 x64; do
    for simulated in ON OFF; do
        build="$work/example-$arch-$simulated"
        echo "== examples/capture_with_cmake, $arch, USE_SIMULATED_DEVICES=$simulated"
        cmake -S "$kit/examples/capture_with_cmake" -B "$build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/${toolchain[$arch]}" -DCMAKE_PREFIX_PATH="$kit" \
            -DUSE_SIMULATED_DEVICES=$simulated >"$work/configure.log" 2>&1 ||
            { cat "$work/configure.log" >&2; fail "configure ($arch, $simulated)"; continue; }
        cmake --build "$build" >"$work/build.log" 2>&1 ||
            { cat "$work/build.log" >&2; fail "build ($arch, $simulated)"; continue; }
        want_dll="$kit/bin/$arch/livescan.dll"
        [[ $simulated == ON ]] && want_dll="$kit/sim/$arch/livescan.dll"
        cmp -s "$build/livescan.dll" "$want_dll" || fail "$arch, $simulated: the DLL beside the program is not $want_dll"
        status=0
        out="$(cd "$build" && wine capture_one.exe finger.bmp 2>&1)" || status=$?
        echo "$out" | sed 's/^/  /'
        if [[ $simulated == ON ]]; then
            [[ $status -eq 0 && $out == *"device: "*SIM* && $(stat -c %s "$build/finger.bmp" 2>/dev/null) == 93238 ]] ||
                fail "$arch with the simulated DLL: expected a SIM device and a 93238-byte finger.bmp (exit $status)"
        else
            [[ $status -eq 1 && $out == "LIVESCAN_Init: -4: "* && ! -e $build/finger.bmp ]] ||
                fail "$arch with the production DLL: expected LIVESCAN_Init -4 (exit $status)"
        fi
    done
done

if ((failures > 0)); then
    echo "== kit: $failures checks failed" >&2
    exit 1
fi
echo "== kit: every check passed"
