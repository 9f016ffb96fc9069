#!/usr/bin/env bash
# Builds the integrator's kit for Windows, from any directory:
#
#   scripts/package.sh [--from-builds X86_TREE X64_TREE] [--dist DIR]
#
# writes DIR/livescan-<version>-windows.zip (DIR defaults to dist/ in the
# repository) and beside it livescan-<version>-windows.zip.sha256, in the
# form `sha256sum -c` reads. The zip holds one folder, livescan-<version>/:
#
#   include/livescan.h, include/livescan_image.h
#   bin/x86/, bin/x64/    livescan.dll, livescan_image.dll, livescan_capture.exe,
#                         livescan_quality.exe, proxy_service.exe, minimal_host.exe
#   lib/x86/, lib/x64/    livescan.lib, livescan_image.lib (MSVC),
#                         liblivescan.dll.a, liblivescan_image.dll.a (MinGW),
#                         livescan.def, livescan_image.def
#   sim/x86/, sim/x64/    livescan.dll with simulated devices, for work
#                         without hardware
#   lib/cmake/livescan/   the CMake package (find_package(livescan))
#   examples/, README.md, LICENSE, CHANGELOG.md
#
# Without --from-builds it configures and builds two Release trees of its
# own (build/kit-x86, build/kit-x64; LIVESCAN_BUILD_ROOT=<dir> puts them in
# <dir>), without the tests. With it, it takes the binaries of two build
# trees already made (the test script's win32 and win64 trees). Either way
# the binaries lose their debug information on the way into the kit.
#
# The kit of one commit is the same zip, byte for byte, from any checkout
# and any build folder: its own builds map the source and build folders out
# of the binaries (-ffile-prefix-map), and the binaries' and the zip's dates
# are SOURCE_DATE_EPOCH, which defaults to the time of the last commit.
#
# Needs CMake, Ninja, the MinGW-w64 compilers (posix threads) of both
# widths, llvm-dlltool (Debian package llvm) and python3; as root on Debian it
# installs what is missing.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dist="$repo/dist"
trees=()
while (($# > 0)); do
    case $1 in
        --from-builds)
            (($# >= 3)) || { echo "package.sh: --from-builds needs the x86 and the x64 build tree" >&2; exit 2; }
            trees=("$(cd "$2" && pwd)" "$(cd "$3" && pwd)")
            shift 3 ;;
        --dist)
            (($# >= 2)) || { echo "package.sh: --dist needs a folder" >&2; exit 2; }
            mkdir -p "$2"
            dist="$(cd "$2" && pwd)"
            shift 2 ;;
        -h|--help)
            sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'
            exit 0 ;;
        *)
            echo "package.sh: unknown argument '$1' (try --help)" >&2
            exit 2 ;;
    esac
done

version="$(sed -n 's/^project(livescan VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
[[ -n $version ]] || { echo "package.sh: no project version in CMakeLists.txt" >&2; exit 1; }
name="livescan-$version"
if [[ -z ${SOURCE_DATE_EPOCH:-} ]] && command -v git >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH="$(git -C "$repo" log -1 --format=%ct 2>/dev/null || true)"
fi
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
    export SOURCE_DATE_EPOCH
else
    echo "package.sh: no git history and no SOURCE_DATE_EPOCH: the kit carries today's dates" >&2
fi

# --- prerequisites -----------------------------------------------------------
packages=(cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix llvm python3)
declare -A package_of=([cmake]=cmake [ninja]=ninja-build [i686-w64-mingw32-g++-posix]=g++-mingw-w64-i686-posix
    [x86_64-w64-mingw32-g++-posix]=g++-mingw-w64-x86-64-posix [llvm-dlltool]=llvm [python3]=python3)
missing=()
for tool in "${!package_of[@]}"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    [[ " ${missing[*]} " == *" ${package_of[$tool]} "* ]] || missing+=("${package_of[$tool]}")
done
if ((${#missing[@]} > 0)); then
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        echo "== installing: ${missing[*]}"
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    else
        echo "missing: ${missing[*]}" >&2
        echo "install them as root with:" >&2
        echo "  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
fi

# --- the two builds ----------------------------------------------------------
archs=(x86 x64)
declare -A toolchain=([x86]=toolchain-i686-mingw.cmake [x64]=toolchain-x86_64-mingw.cmake)
declare -A prefix=([x86]=i686-w64-mingw32 [x64]=x86_64-w64-mingw32)
declare -A image_format=([x86]=pei-i386 [x64]=pei-x86-64)
targets=(livescan livescan_sim_dll livescan_image livescan_capture livescan_quality proxy_service minimal_host
    livescan_import_libraries livescan_image_import_libraries)
programs=(livescan.dll livescan_image.dll livescan_capture.exe livescan_quality.exe proxy_service.exe minimal_host.exe)
import_files=(livescan.lib liblivescan.dll.a livescan.def livescan_image.lib liblivescan_image.dll.a livescan_image.def)
if ((${#trees[@]} == 0)); then
    build_root="${LIVESCAN_BUILD_ROOT:-$repo/build}"
    for arch in "${archs[@]}"; do
        tree="$build_root/kit-$arch"
        echo "== $arch: configure and build (Release) in $tree"
        map="-ffile-prefix-map=$repo/= -ffile-prefix-map=$tree/="
        cmake -S "$repo" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/${toolchain[$arch]}" -DLIVESCAN_BUILD_TESTS=OFF \
            -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" >/dev/null
        cmake --build "$tree" --target "${targets[@]}"
        trees+=("$tree")
    done
fi

# --- the kit's folder --------------------------------------------------------
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
kit="$stage/$name"
mkdir -p "$kit/include" "$kit/lib/cmake/livescan" "$kit/examples"
cp "$repo/include/livescan.h" "$repo/include/livescan_image.h" "$kit/include/"

for i in 0 1; do
    arch=${archs[$i]} tree=${trees[$i]}
    mkdir -p "$kit/bin/$arch" "$kit/lib/$arch" "$kit/sim/$arch"
    for file in "${programs[@]}" sim/livescan.dll "${import_files[@]/#/lib/}"; do
        [[ -f $tree/$file ]] || { echo "package.sh: $tree has no $file (is it a $arch build of this tree?)" >&2; exit 1; }
    done
    # Each tree must be of the width it stands for.
    if [[ $("${prefix[$arch]}-objdump" -f "$tree/livescan.dll") != *"file format ${image_format[$arch]}"* ]]; then
        echo "package.sh: $tree/livescan.dll is not an $arch DLL" >&2
        exit 1
    fi

    for file in "${programs[@]}"; do
        "${prefix[$arch]}-strip" --strip-debug -o "$kit/bin/$arch/$file" "$tree/$file"
    done
    "${prefix[$arch]}-strip" --strip-debug -o "$kit/sim/$arch/livescan.dll" "$tree/sim/livescan.dll"
    cp "${import_files[@]/#/$tree/lib/}" "$kit/lib/$arch/"
done

cp "$repo/kit/livescan-config.cmake" "$kit/lib/cmake/livescan/"
cmake -DVERSION="$version" -DOUT="$kit/lib/cmake/livescan/livescan-config-version.cmake" \
    -P "$repo/kit/write_version_file.cmake"
cp "$repo/examples/minimal_host.c" "$kit/examples/"
cp -r "$repo/examples/capture_with_cmake" "$repo/examples/image_with_cmake" "$kit/examples/"
cp "$repo/kit/README.md" "$kit/README.md"
cp "$repo/CHANGELOG.md" "$kit/"
# The licence, then the notices of the toolchain runtime linked into every
# binary, as the toolchain's own packages state them.
notices=/usr/share/doc/mingw-w64-common/copyright
[[ -f $notices ]] || { echo "package.sh: $notices is missing (package mingw-w64-common)" >&2; exit 1; }
{
    cat "$repo/LICENSE"
    printf '\n\n==== mingw-w64 (C runtime, winpthreads): %s ====\n\n' "$notices"
    cat "$notices"
} >"$kit/LICENSE"

# --- the zip and its checksum ------------------------------------------------
mkdir -p "$dist"
zip="$dist/$name-windows.zip"
python3 "$repo/kit/write_zip.py" "$stage" "$name" "$zip"
(cd "$dist" && sha256sum "$(basename "$zip")" >"$(basename "$zip").sha256")
echo "== wrote $zip ($(stat -c %s "$zip") bytes)"
echo "   $(cat "$zip.sha256")"
