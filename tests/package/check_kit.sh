#!/usr/bin/env bash
# Checks the integrator's kit as an integrator meets it:
#
#   tests/package/check_kit.sh ZIP
#
# the checksum beside the zip; the zip's file list against the kit's layout
# (nothing missing, nothing else); that every DLL and program imports only
# system DLLs, and that livescan_image.dll exports every function of its
# .def; the CMake package's choice of import libraries and DLLs for each
# toolchain family and width; and, unpacked in a fresh folder, for x86 and
# x64 under Wine: the example project examples/capture_with_cmake built with
# find_package(livescan) by MinGW-w64, against the simulated-device DLL (a
# whole capture) and against the production DLL (no device: LIVESCAN_Init
# answers -4); the image library's C host linked against the kit's
# liblivescan_image.dll.a through the CMake package and against its
# livescan_image.lib in MSVC's ABI (clang, lld-link); examples/image_with_cmake
# on the simulated capture (its quality, an ISO/IEC 19794-4 record); and
# livescan_quality.exe on the same capture, with the same score on both
# widths.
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
expected=(include/livescan.h include/livescan_image.h
    lib/cmake/livescan/livescan-config.cmake lib/cmake/livescan/livescan-config-version.cmake
    examples/minimal_host.c examples/capture_with_cmake/CMakeLists.txt examples/capture_with_cmake/capture_one.c
    examples/image_with_cmake/CMakeLists.txt examples/image_with_cmake/judge_finger.c
    README.md LICENSE CHANGELOG.md)
for arch in x86 x64; do
    expected+=("bin/$arch/livescan.dll" "bin/$arch/livescan_image.dll" "bin/$arch/livescan_capture.exe"
        "bin/$arch/livescan_quality.exe" "bin/$arch/proxy_service.exe" "bin/$arch/minimal_host.exe"
        "lib/$arch/livescan.lib" "lib/$arch/liblivescan.dll.a" "lib/$arch/livescan.def"
        "lib/$arch/livescan_image.lib" "lib/$arch/liblivescan_image.dll.a" "lib/$arch/livescan_image.def"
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

# What the kit's binaries import: the system's DLLs, never a C or C++
# runtime or a codec library to ship beside them.
echo "== imports"
system_dlls=" advapi32.dll cfgmgr32.dll hid.dll kernel32.dll msvcrt.dll ntdll.dll setupapi.dll user32.dll "
declare -A objdump=([x86]=i686-w64-mingw32-objdump [x64]=x86_64-w64-mingw32-objdump)
for arch in x86 x64; do
    for binary in "$kit/bin/$arch/"* "$kit/sim/$arch/livescan.dll"; do
        imports="$("${objdump[$arch]}" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)"
        [[ -n $imports ]] || fail "${binary#"$kit/"} imports nothing: is it a PE file?"
        echo "  ${binary#"$kit/"}: $(paste -sd' ' <<<"$imports")"
        for dll in $imports; do
            [[ $system_dlls == *" $dll "* ]] || fail "${binary#"$kit/"} imports $dll, which is not a system DLL"
        done
    done
    # Every function of livescan_image.def, exported by the kit's DLL.
    cmake -DOBJDUMP="${objdump[$arch]}" -DDLL="$kit/bin/$arch/livescan_image.dll" \
        -DDEF="$repo/src/image_api/livescan_image.def" -P "$repo/tests/image_api/check_image_dll.cmake" 2>&1 |
        sed 's/^/  /' || fail "bin/$arch/livescan_image.dll's tables"
done

echo "== the CMake package's choices"
for probe in "4 0 x86 liblivescan.dll.a liblivescan_image.dll.a" "8 0 x64 liblivescan.dll.a liblivescan_image.dll.a" \
    "4 1 x86 livescan.lib livescan_image.lib" "8 1 x64 livescan.lib livescan_image.lib"; do
    read -r size msvc arch implib image_implib <<<"$probe"
    out="$(cmake -S "$repo/tests/package/probe" -B "$work/probe-$size-$msvc" -DPROBE_POINTER_SIZE="$size" \
        -DPROBE_MSVC="$msvc" -DCMAKE_PREFIX_PATH="$kit" 2>&1 | grep 'probe:')" || true
    echo "$out" | sed 's/^-- /  /'
    want="-- probe: arch=$arch implib=$kit/lib/$arch/$implib dll=$kit/bin/$arch/livescan.dll"
    want+=" sim=$kit/sim/$arch/livescan.dll include=$kit/include"
    want+=$'\n'"-- probe: image implib=$kit/lib/$arch/$image_implib dll=$kit/bin/$arch/livescan_image.dll"
    want+=" variable=$kit/bin/$arch/livescan_image.dll include=$kit/include"
    [[ $out == "$want" ]] || fail "find_package(livescan) for pointer size $size, MSVC $msvc: expected $want"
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

# The image library, which needs no device: its C host through each import
# library, the example on the simulated capture above, the quality tool.
declare -A score=()
for arch in x86 x64; do
    build="$work/image-hosts-$arch"
    echo "== the image library's host, $arch: liblivescan_image.dll.a (CMake package) and livescan_image.lib (MSVC ABI)"
    if cmake -S "$repo/tests/package/image_hosts" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/${toolchain[$arch]}" -DCMAKE_PREFIX_PATH="$kit" >"$work/configure.log" 2>&1 &&
        cmake --build "$build" >"$work/build.log" 2>&1; then
        for host in image_host_mingw image_host_msvc; do
            status=0
            out="$(cd "$build" && WINEPATH="$kit/bin/$arch" wine "$host.exe" 2>&1 | tr -d '\r')" || status=$?
            echo "$out" | sed "s/^/  $host: /"
            [[ $status -eq 0 && $out == *"livescan image library "*"record of 60 bytes"* ]] ||
                fail "$arch: $host against the kit's livescan_image.dll (exit $status)"
        done
    else
        cat "$work/configure.log" "$work/build.log" >&2
        fail "the image library's hosts ($arch) did not build"
    fi

    build="$work/image-example-$arch"
    finger="$work/example-$arch-ON/finger.bmp"
    echo "== examples/image_with_cmake, $arch, on the simulated capture"
    cmake -S "$kit/examples/image_with_cmake" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/${toolchain[$arch]}" -DCMAKE_PREFIX_PATH="$kit" >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log" >&2; fail "configure image_with_cmake ($arch)"; continue; }
    cmake --build "$build" >"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; fail "build image_with_cmake ($arch)"; continue; }
    cmp -s "$build/livescan_image.dll" "$kit/bin/$arch/livescan_image.dll" ||
        fail "$arch: the DLL beside judge_finger is not the kit's livescan_image.dll"
    [[ -f $finger ]] || { fail "$arch: no simulated capture to judge"; continue; }
    cp "$finger" "$build/finger.bmp"
    status=0
    out="$(cd "$build" && wine judge_finger.exe finger.bmp finger.fir 2>&1 | tr -d '\r')" || status=$?
    echo "$out" | sed 's/^/  /'
    example_score="$(sed -n 's/^finger\.bmp: quality \([0-9]*\).*/\1/p' <<<"$out")"
    want="wrote finger.fir ($(stat -c %s "$build/finger.fir" 2>/dev/null) bytes): ISO/IEC 19794-4:2011, 1 view of"
    want+=" 256 x 360 at 500 ppi, quality $example_score"
    [[ $status -eq 0 && -n $example_score && $out == *"$want"* && \
        $(head -c 8 "$build/finger.fir" | od -An -c | tr -s ' ') == " F I R \0 0 2 0 \0" ]] ||
        fail "$arch: judge_finger: expected a score and '$want' (exit $status)"

    status=0
    out="$(cd "$build" && wine "$kit/bin/$arch/livescan_quality.exe" finger.bmp 2>&1 | tr -d '\r')" || status=$?
    echo "  livescan_quality.exe: $out"
    [[ $status -eq 0 && $out == "finger.bmp: quality $example_score"* ]] ||
        fail "$arch: livescan_quality.exe does not give judge_finger's score, $example_score (exit $status)"
    score[$arch]=$example_score
done
[[ -n ${score[x86]:-} && ${score[x86]:-} == "${score[x64]:-}" ]] ||
    fail "the simulated capture's score differs between the widths: x86 ${score[x86]:-?}, x64 ${score[x64]:-?}"

if ((failures > 0)); then
    echo "== kit: $failures checks failed" >&2
    exit 1
fi
echo "== kit: every check passed"
