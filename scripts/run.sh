#!/usr/bin/env bash
# Builds the capture tool natively and captures one image from each of the
# simulated sensors, from any directory:
#
#   scripts/run.sh [OUTPUT_DIR]
#   scripts/run.sh --help        this text; installs and builds nothing
#
# The images go to OUTPUT_DIR (default: out/ in the repository) as
# finger-<sensor>.bmp. Only CMake, a C++ compiler, Ninja, libpng and OpenJPEG
# are needed; run as root on Debian, the script installs whichever is
# missing, as another user it names the install command and stops. No tests
# are built.
#
# LIVESCAN_BUILD_ROOT=<dir> builds in <dir>/run instead of build/run.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$repo/out"
case $# in
    0) ;;
    1)
        case $1 in
            -h|--help)
                sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'
                exit 0 ;;
            -*)
                echo "run.sh: unknown option '$1' (try --help)" >&2
                exit 2 ;;
            *) out=$1 ;;
        esac ;;
    *)
        echo "run.sh: one output folder at most (try --help)" >&2
        exit 2 ;;
esac
# The folder is made, and so found writable, before anything is built.
mkdir -p "$out" || { echo "run.sh: cannot make the output folder $out" >&2; exit 1; }
out="$(cd "$out" && pwd)"
[[ -w $out ]] || { echo "run.sh: the output folder $out is not writable" >&2; exit 1; }
build="${LIVESCAN_BUILD_ROOT:-$repo/build}/run"

# --- prerequisites -----------------------------------------------------------
# libpng and OpenJPEG: the capture tool writes PNG and JPEG 2000 too.
packages=(cmake g++ ninja-build libpng-dev libopenjp2-7-dev)
missing=()
for tool in cmake g++ ninja; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if command -v dpkg >/dev/null 2>&1; then
    for package in libpng-dev libopenjp2-7-dev; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
fi
if ((${#missing[@]} > 0)); then
    install_line="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${packages[*]}"
    if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
        echo "== installing ${packages[*]} (missing: ${missing[*]})"
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"
    else
        echo "missing: ${missing[*]}" >&2
        echo "install them as root with:" >&2
        echo "  $install_line" >&2
        exit 1
    fi
fi

# --- build -------------------------------------------------------------------
mkdir -p "$build"
log="$build/run-build.log"
echo "== building the capture tool in $build"
if ! { cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLIVESCAN_BUILD_TESTS=OFF &&
       cmake --build "$build" --target livescan_capture; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "the build failed (log: $log)" >&2
    exit 1
fi
tool="$build/livescan_capture"

# --- capture -----------------------------------------------------------------
# One sensor for each road through the image pipeline, over each transport:
#   fpc1011c      152 x 200 at 363 dpi: resampled to 500 dpi, centred on white
#   256x360       the native size: copied and smoothed
#   400x302       keystone optics: corrected
#   300x400@450   another record: resampled, then cropped
runs=("fpc1011c storage" "256x360 hid" "400x302 proxy" "300x400@450 storage")
written=()
first=1
for run in "${runs[@]}"; do
    read -r sensor transport <<<"$run"
    name="$sensor"
    [[ $name == *@* ]] && name="${name/@/-}dpi"
    file="$out/finger-$name.bmp"
    echo
    echo "== $sensor sensor over the $transport transport"
    if ((first)); then
        "$tool" --sensor "$sensor" --transport "$transport" -o "$file"
        first=0
    else
        "$tool" --sensor "$sensor" --transport "$transport" -o "$file" --quiet >/dev/null
        echo "wrote $file"
    fi
    written+=("$file")
done

echo
echo "== done: ${#written[@]} images (256 x 360, 8-bit grey BMP) in $out"
for file in "${written[@]}"; do
    echo "   $file"
done
echo "More: $tool --help"
